/*
 * Exercises CoreViewTool on files written below the current directory: windows of numbered lines,
 * image notices, refusals, and the entry a view leaves in the shared read tracker. The view helper
 * builds a new tool for each call, so a test can set the size limit per call, and state seen
 * between calls must live outside the tool. Two helpers of the tool are tested directly as well:
 * the summary made from the tail of a long output, and the suggestions for a file name that does
 * not exist.
 */
#include "llm/tools/builtin/core_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/path_policy.h"
#include "unit/llm/tools/builtin/file_tool_support.h"

namespace libdrov::llm::tools::builtin {
namespace {

using namespace testing;

nlohmann::json view(const nlohmann::json& arguments, std::uint64_t max_file_size = 256000) {
  CoreViewTool tool("core_view", "view", max_file_size);
  return run_tool(tool, args(arguments));
}

// Each line, the last included, ends in a line feed, so lines_of(3) has exactly three lines.
std::string lines_of(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

TEST(CoreView, WindowsOfLines) {
  const std::string long_line(2500, 'x');
  // 2000 characters of two bytes each, 4000 bytes in all, so a limit counted in bytes cuts at 1000
  // characters.
  const std::string wide_line = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "\u00e9";
    return s;
  }();
  const struct {
    const char* name;
    std::string content;
    nlohmann::json extra;  // offset and limit
    std::string stdout_text;
    std::string summary;
    std::string preview;
  } cases[] = {
      {"two lines", "a\nb", {}, "1  a\n2  b\n", "1:2", "a"},
      {"offset and limit",
       "a\nb\nc\n",
       {{"offset", 1}, {"limit", 1}},
       "2  b\n\n(File has more lines. Use 'offset' parameter to read beyond line 2)",
       "2:2",
       "b"},
      {"limit zero with lines after",
       "a\nb\n",
       {{"offset", 1}, {"limit", 0}},
       "\n(File has more lines. Use 'offset' parameter to read beyond line 1)",
       "0 lines",
       ""},
      {"limit zero at the end", "a\nb\n", {{"offset", 2}, {"limit", 0}}, "", "0 lines", ""},
      {"offset at the end", "a\nb\n", {{"offset", 2}}, "", "0 lines", ""},
      {"empty file", "", {}, "", "0 lines", ""},
      {"exactly limit lines", lines_of(3), {{"limit", 3}}, "1  l1\n2  l2\n3  l3\n", "1:3", "l1"},
      {"one more than limit",
       lines_of(4),
       {{"limit", "3"}},
       "1  l1\n2  l2\n3  l3\n\n(File has more lines. Use 'offset' parameter to read beyond line 3)",
       "1:3",
       "l1"},
      {"crlf lines", "a\r\nb\r\n", {}, "1  a\n2  b\n", "1:2", "a"},
      {"long line cut at 2000 bytes",
       long_line + "\n",
       {},
       "1  " + long_line.substr(0, 2000) + "...\n",
       "1:1",
       std::string(77, 'x') + "..."},
      {"multi-byte line cut on a character",
       wide_line,
       {},
       "1  " + wide_line.substr(0, 2000) + "...\n",
       "1:1",
       wide_line.substr(0, 76) + "..."},
      {"invalid utf-8 shown lossily", "ok\xff\n", {}, "1  ok\xef\xbf\xbd\n", "1:1", "ok\xef\xbf\xbd"},
  };
  int row = 0;
  for (const auto& c : cases) {
    // Each row has its own file, so no row reads what another wrote.
    const std::string path = "view/w" + std::to_string(row++) + ".txt";
    put_file(path, c.content);
    // Rows without extras hold a JSON null here, which turns into an object when file_path is
    // assigned.
    nlohmann::json arguments = c.extra;
    arguments["file_path"] = path;
    const nlohmann::json result = view(arguments);
    const std::string resolved = (fs::current_path() / path).string();
    // The whole result is compared, so an added or lost field fails too. content_original holds
    // the complete file, even where the window shows one line, with invalid bytes replaced.
    const nlohmann::json expected = {{"version", 1},
                                     {"tool_name", "core_view"},
                                     {"kind", "Read"},
                                     {"operation", "Explored"},
                                     {"key_path", resolved},
                                     {"success", true},
                                     {"requires_confirmation", false},
                                     {"executed", true},
                                     {"response_summary", c.summary},
                                     {"input_summary", resolved},
                                     {"output_summary", default_output_summary(c.stdout_text)},
                                     {"stdout", c.stdout_text},
                                     {"stderr", ""},
                                     {"data",
                                      {{"content", c.stdout_text},
                                       {"metadata",
                                        {{"content_original", base::unicode::from_utf8_lossy(c.content)},
                                         {"filepath", resolved},
                                         {"preview", c.preview}}},
                                       {"response_summary", c.summary}}}};
    EXPECT_EQ(result, expected) << c.name;
  }
}

TEST(CoreView, BeyondTheEndAndImages) {
  put_file("view/short.txt", "a\n");
  // The file has one line, so offset 5 lies past its end: still a success, but with a preview text
  // of its own. An offset equal to the line count, as in the table above, gives an empty preview.
  nlohmann::json result = view({{"file_path", "view/short.txt"}, {"offset", 5}});
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["stdout"], "");
  EXPECT_EQ(result["response_summary"], "0 lines");
  EXPECT_EQ(result["data"]["metadata"]["preview"], "(empty or offset beyond file)");
  EXPECT_EQ(result["data"]["metadata"]["content_original"], "a\n");

  // The extension decides before size or type: an oversized image and a directory named .gif.
  put_file("view/Photo.PNG", std::string(300, 'x'));
  fs::create_directories("view/pics.gif");
  // The extension is recognized whatever its case but repeated in the notice as the name spells
  // it.
  const struct {
    std::string path;
    std::string extension;
    std::string name;
  } images[] = {{"view/Photo.PNG", "PNG", "Photo.PNG"}, {"view/pics.gif", "gif", "pics.gif"}};
  for (const auto& image : images) {
    // The limit of 100 bytes is below the 300 of Photo.PNG, so a size check made first would
    // refuse it.
    result = view({{"file_path", image.path}}, 100);
    const std::string resolved = (fs::current_path() / image.path).string();
    const std::string notice =
        "This is an image file: " + resolved +
        "\n\nImage files cannot be displayed as text. The file has extension: " + image.extension;
    EXPECT_EQ(result["success"], true) << image.path;
    EXPECT_EQ(result["stdout"], notice);
    EXPECT_EQ(result["response_summary"], "Image file");
    EXPECT_EQ(result["data"], (nlohmann::json{{"content", notice},
                                              {"metadata",
                                               {{"content_original", ""},
                                                {"filepath", resolved},
                                                {"preview", "[Image file: " + image.name + "]"}}},
                                              {"response_summary", "Image file"}}));
  }
  // A name that is just a dot and letters has no extension, so this one is read as text.
  put_file("view/.png", "not an image");
  EXPECT_EQ(view({{"file_path", "view/.png"}})["stdout"], "1  not an image\n");
}

TEST(CoreView, Failures) {
  put_file("fail/main.rs", "fn main() {}\n");
  put_file("fail/MAIN.RSX", "x");  // differs only in case: never suggested
  put_file("fail/ab", "x");
  put_file("fail/exact.txt", std::string(10, 'x'));
  put_file("fail/over.txt", std::string(11, 'x'));
  fs::create_directories("fail/dir");
  const std::string main_rs = fs::canonical("fail/main.rs").string();
  // Messages repeat the path as it was given, while a suggestion is a full canonical path.
  // "fail/ab/c" goes through a regular file and is reported as not found, like a missing name.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"fail/main.rsx", "File not found: fail/main.rsx\n\nDid you mean one of these?\n  1. " + main_rs},
      {"fail/a", "File not found: fail/a"},
      {"fail/ab/c", "File not found: fail/ab/c"},
      {"fail/dir",
       "'fail/dir' is not a regular file (type: FileType { is_file: false, is_dir: true, is_symlink: false, "
       ".. }). "
       "Cannot view special files."},
      {"fail/over.txt", "File too large (11 bytes). Maximum size is 10 bytes."},
      {"/etc/hosts", "Path '/etc/hosts' is outside the workspace '" + fs::current_path().string() + "'"},
  };
  for (const auto& c : cases) {
    const nlohmann::json result = view({{"file_path", c.path}}, 10);
    EXPECT_EQ(result["success"], false) << c.path;
    EXPECT_EQ(result["stderr"], c.message) << c.path;
    EXPECT_EQ(result["stdout"], "") << c.path;
    EXPECT_EQ(result["data"], nlohmann::json::object()) << c.path;
    EXPECT_EQ(result["output_summary"], "no output") << c.path;
    EXPECT_TRUE(is_elapsed_summary(result["response_summary"])) << c.path;
  }
  // The limit is inclusive: 10 bytes pass where 11 were refused.
  EXPECT_EQ(view({{"file_path", "fail/exact.txt"}}, 10)["success"], true);

  // A number is not taken for a path, and the raw text comes back unchanged in data.
  const std::string raw = R"({"file_path": 3})";
  CoreViewTool tool("core_view", "view");
  const nlohmann::json bad = run_tool(tool, raw);
  EXPECT_EQ(bad["stderr"], "Failed to deserialize tool arguments");
  EXPECT_EQ(bad["data"], (nlohmann::json{{"arguments", raw}}));
}

TEST(CoreView, EntersTheFileInTheReadTracker) {
  put_file("tracked/t.txt", "a\n");
  put_file("tracked/big.txt", std::string(20, 'x'));
  const auto was_viewed = [](const std::string& path) {
    SharedReadTracker& shared = read_tracker();
    // Held until the lambda returns, so the tracker is read under its mutex. Entries are looked up
    // by absolute path, while the views below are given relative ones.
    auto guard = lock_recovering(shared.mutex);
    return was_read(shared.tracker, (fs::current_path() / path).string());
  };
  // Checked before the view as well, so that the entry found afterwards must come from it.
  EXPECT_FALSE(was_viewed("tracked/t.txt"));
  view({{"file_path", "tracked/t.txt"}});
  EXPECT_TRUE(was_viewed("tracked/t.txt"));
  // A refused view leaves no entry.
  view({{"file_path", "tracked/big.txt"}}, 10);
  EXPECT_FALSE(was_viewed("tracked/big.txt"));
}

TEST(TailOutputSummary, SameAsTheWholeText) {
  const std::string words = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "word" + std::to_string(i) + (i % 7 == 0 ? "\n\t " : " ");
    return s;
  }();
  // The shortcut has to agree with default_output_summary over the whole text. words is about
  // 45,000 bytes with mixed white space, and the rows vary what stands at the end: blanks alone,
  // an unbroken run, or one long word after two-byte characters.
  const std::string rows[] = {
      "",
      "short output",
      words,
      words + std::string(20000, ' '),                   // the tail is all blanks
      std::string(30000, 'x'),                           // no white space to start at
      words + "\u00e9\u00e9" + std::string(17000, 'y'),  // one long last word
      std::string(20000, ' ') + "a b",
  };
  // Prints the size on failure, since the texts run to tens of thousands of bytes.
  for (const std::string& text : rows)
    EXPECT_EQ(tail_output_summary(text), default_output_summary(text)) << text.size();
}

TEST(SuggestSimilarFiles, SharedStartAndEnd) {
  for (const char* name : {"config.toml", "Config.toml.bak", "conf.toml", "zz", "other.txt", "config.yaml"})
    put_file(std::string("similar/") + name, "x");
  // The name asked for, config.tml, does not exist. Config.toml.bak is still expected despite its
  // capital, while zz and other.txt are left out.
  std::vector<std::string> got = suggest_similar_files(fs::current_path() / "similar/config.tml");
  // Sorted so that the order of suggestions does not matter; bytewise, the capital C comes first.
  std::sort(got.begin(), got.end());
  const std::string dir = fs::canonical("similar").string() + "/";
  EXPECT_EQ(got, (std::vector<std::string>{dir + "Config.toml.bak", dir + "conf.toml", dir + "config.toml",
                                           dir + "config.yaml"}));
  // A directory that cannot be listed gives no suggestions instead of an error.
  EXPECT_TRUE(suggest_similar_files(fs::current_path() / "missing-dir/config.toml").empty());
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
