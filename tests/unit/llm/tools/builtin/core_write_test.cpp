/*
 * Drives core_write end to end on real files under the current directory, checking the serialised
 * result together with the bytes left on disk. Calls go through write(), which builds a tool for a
 * single call, or hand raw argument text to run_tool. Reported listings are turned by
 * listing_as_patch into a patch that git applies, so a listing is judged by the file it yields.
 * Calls on one path build on each other, because the file and the record of its last write carry
 * over; the tests therefore keep to directories of their own.
 */
#include "llm/tools/builtin/core_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "catalogue/config_llm_model.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "unit/llm/tools/builtin/file_tool_support.h"

namespace libdrov::llm::tools::builtin {
namespace {

using namespace testing;

// The tool object is gone when the call returns, so the external change check can work across two
// calls only because the record of writes outlives the object. The default limit is far above the
// content sizes used with it, which keeps the length refusal out of tests about something else.
nlohmann::json write(std::string_view path, std::string_view content, bool append = false,
                     std::uint64_t limit = 1000000) {
  CoreWriteTool tool("core_write", "write", [limit] { return limit; });
  return run_tool(tool, args({{"file_path", path}, {"content", content}, {"append", append}}));
}

// The change listing read as one hunk of a unified diff (sign without the blank after it), which
// git can apply: every line of both versions is there, unchanged ones once.
std::string listing_as_patch(std::string_view name, std::string_view listing, std::string_view before,
                             std::string_view after) {
  // Relies on each listing line ending in a line feed and holding at least the sign and the blank
  // after it.
  std::vector<std::string> lines;
  std::size_t old_count = 0, new_count = 0;
  // npos equals no line index, so a version without any lines never gets the missing newline
  // marker below.
  std::size_t last_old = std::string::npos, last_new = std::string::npos;
  for (std::size_t start = 0; start < listing.size();) {
    const std::size_t end = listing.find('\n', start);
    const std::string_view line = listing.substr(start, end - start);
    start = end + 1;
    // Drops only the blank at index 1, so "- b" becomes "-b". A carriage return at the end of the
    // text stays, as git has to match CRLF lines byte for byte.
    lines.push_back(std::string(1, line[0]) + std::string(line.substr(2)) + "\n");
    // An unchanged line belongs to both versions and raises both counts. For "  a", "- b", "+ bc",
    // "+ d" the old count is 2 and the new one 3, giving "@@ -1,2 +1,3 @@".
    if (line[0] != '+') ++old_count, last_old = lines.size() - 1;
    if (line[0] != '-') ++new_count, last_new = lines.size() - 1;
  }
  const auto range = [](std::size_t count) {
    // A side without lines starts at 0 in a unified diff, so a new file of two lines reads "@@
    // -0,0 +1,2 @@".
    return count == 0 ? std::string("0,0") : "1," + std::to_string(count);
  };
  std::string patch = "diff --git a/" + std::string(name) + " b/" + std::string(name) + "\n--- a/" +
                      std::string(name) + "\n+++ b/" + std::string(name) + "\n@@ -" + range(old_count) +
                      " +" + range(new_count) + " @@\n";
  const bool old_open = !before.empty() && before.back() != '\n';
  const bool new_open = !after.empty() && after.back() != '\n';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    patch += lines[i];
    // The marker belongs right after the last line of the version that lacks the final line feed.
    // Appending "c\nd\n" to "a\nb" puts it after "-b", while "+d" gets none. When both versions
    // end in the same unchanged line, the single condition writes it once.
    if ((old_open && i == last_old) || (new_open && i == last_new)) patch += "\\ No newline at end of file\n";
  }
  return patch;
}

TEST(CoreWrite, EveryReportedListingAppliesWithGit) {
  const struct {
    const char* name;
    // None means the file is missing before the call, while an empty string means it exists with
    // no bytes.
    std::optional<std::string> before;
    std::string content;
    bool append;
    std::string after;
    std::size_t additions;
    std::size_t removals;
  } cases[] = {
      {"new file", std::nullopt, "a\nb\n", false, "a\nb\n", 2, 0},
      {"new file without newline", std::nullopt, "a\nb", false, "a\nb", 2, 0},
      {"append creates a missing file", std::nullopt, "x\n", true, "x\n", 1, 0},
      {"one line changed", "a\nb\nc\n", "a\nB\nc\n", false, "a\nB\nc\n", 1, 1},
      {"crlf line changed", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", false, "a\r\nB\r\nc\r\n", 1, 1},
      {"whole file rewritten", "one\ntwo\n", "three\nfour\nfive\n", false, "three\nfour\nfive\n", 3, 2},
      {"existing empty file", "", "a\n", false, "a\n", 1, 0},
      {"emptied", "a\nb\n", "", false, "", 0, 2},
      {"append after a last line without newline", "a\nb", "c\nd\n", true, "a\nbc\nd\n", 2, 1},
      {"append after a newline", "a\n", "b", true, "a\nb", 1, 0},
      {"append the file's own text", "a\n", "a\n", true, "a\na\n", 1, 0},
  };
  int row = 0;
  for (const auto& c : cases) {
    // A path per row keeps each case from meeting the file, or the record of a write, that an
    // earlier row left.
    const std::string path = "writes/row" + std::to_string(row++) + ".txt";
    if (c.before) put_file(path, *c.before);
    const nlohmann::json result = write(path, c.content, c.append);
    // Has to stop the test on failure: a refused call carries an empty data object, and reading an
    // absent key of a const json value is undefined.
    ASSERT_EQ(result["success"], true) << c.name << ": " << result["stderr"];
    EXPECT_EQ(file_text(path), c.after) << c.name;
    const nlohmann::json& metadata = result["data"]["metadata"];
    EXPECT_EQ(metadata["additions"], c.additions) << c.name;
    EXPECT_EQ(metadata["removals"], c.removals) << c.name;
    // The patch header does not declare a new file, so git expects the file to exist. A missing
    // file is therefore handed to git_apply as an empty one.
    const std::string before = c.before.value_or("");
    const std::string listing = metadata["diff"];
    EXPECT_EQ(git_apply(before, path, listing_as_patch(path, listing, before, c.after)), c.after) << c.name;
  }
}

TEST(CoreWrite, ResultRecords) {
  const std::string key = (fs::current_path() / "records/r.txt").string();
  // Builds the whole record, so a field too many or too few fails the comparison as well as a
  // wrong value. The message has to appear in three places and the summary in two.
  const auto expected = [&](std::string message, std::string summary, nlohmann::json metadata) {
    return nlohmann::json{
        {"version", 1},
        {"tool_name", "core_write"},
        {"kind", "Edit"},
        {"operation", "Edited"},
        {"key_path", key},
        {"success", true},
        {"requires_confirmation", false},
        {"executed", true},
        {"response_summary", summary},
        {"input_summary", key},
        {"output_summary", message},
        {"stdout", message},
        {"stderr", ""},
        {"data", {{"content", message}, {"metadata", metadata}, {"response_summary", summary}}}};
  };
  // The calls below form a chain in which each starts from the text the previous one left, so
  // their order matters. This first one needs the file to be absent to be reported as created.
  EXPECT_EQ(write("records/r.txt", "a\nb"),
            expected("Successfully created file: records/r.txt", "2 lines",
                     {{"additions", 2}, {"diff", "+ a\n+ b\n"}, {"removals", 0}}));
  // The unchanged result has no diff key at all, rather than an empty listing.
  EXPECT_EQ(write("records/r.txt", "a\nb"),
            expected("File content unchanged, no write performed", "0 lines (unchanged)",
                     {{"additions", 0}, {"removals", 0}}));
  // The file goes from "a\nb" to "a\nb\nc\n". Line b only gains its line feed, yet counts as
  // removed and added, hence 2 additions and 1 removal.
  EXPECT_EQ(write("records/r.txt", "\nc\n", true),
            expected("Successfully appended to file: records/r.txt", "2 lines",
                     {{"additions", 2}, {"diff", "  a\n- b\n+ b\n+ c\n"}, {"removals", 1}}));
  EXPECT_EQ(write("records/r.txt", "z"),
            expected("Successfully updated file: records/r.txt", "1 lines",
                     {{"additions", 1}, {"diff", "- a\n- b\n- c\n+ z\n"}, {"removals", 3}}));
  EXPECT_EQ(write("records/r.txt", ""), expected("Successfully updated file: records/r.txt", "0 lines",
                                                 {{"additions", 0}, {"diff", "- z\n"}, {"removals", 1}}));
}

// Content over the limit is refused from one pass over the argument text, before it is read
// whole, in every form the arguments may take.
TEST(CoreWrite, HugeContentIsRefusedBeforeTheArgumentsAreRead) {
  CoreWriteTool tool("core_write", "write", [] { return std::uint64_t{1000}; });
  // 100 times 1048576 is the 104857600 that the refusal reports.
  const std::string body(std::size_t{100} << 20, 'a');
  const std::string refusal =
      "core_write content too long (104857600 chars; limit 1000). Split into multiple core_write calls: "
      "first append=false, then append=true.";
  const std::string key = (fs::current_path() / "huge/out.txt").string();
  // The texts are built by hand because args() could only produce well-formed objects. In the last
  // row the raw line feed replaces one letter of the body, so the length and the refusal stay the
  // same.
  const struct {
    const char* name;
    std::string raw;
  } cases[] = {
      {"object", "{\"file_path\":\"huge/out.txt\",\"content\":\"" + body + "\"}"},
      {"array", "[\"huge/out.txt\",\"" + body + "\",true]"},
      {"raw line break and trailing comma",
       "{\"file_path\":\"huge/out.txt\",\"content\":\"\n" + body.substr(1) + "\",}"},
  };
  for (const auto& c : cases) {
    const nlohmann::json result = run_tool(tool, c.raw);
    EXPECT_EQ(result["success"], false) << c.name;
    EXPECT_EQ(result["stderr"], refusal) << c.name;
    // The path still has to be found although the content is refused.
    EXPECT_EQ(result["key_path"], key) << c.name;
    EXPECT_TRUE(is_elapsed_summary(result["response_summary"])) << c.name;
    // The refusal must come before the parent directory is created.
    EXPECT_FALSE(fs::exists("huge")) << c.name;
  }
}

TEST(CoreWrite, Refusals) {
  // One byte past the largest size accepted, which the messages below report as 256001 against
  // 256000.
  put_file("refuse/big.txt", std::string(CoreWriteTool::kMaxExistingFileSize + 1, 'x'));
  // The byte 0xff occurs nowhere in valid UTF-8, so the existing text cannot be read as such.
  put_file("refuse/bad.txt", "a\xff\n");
  fs::create_directories("refuse/dir");
  const struct {
    const char* name;
    std::string path;
    std::string content;
    bool append;
    std::uint64_t limit;
    std::string message;
  } cases[] = {
      {"over the limit", "refuse/new.txt", "\u00e9\u00e9\u00e9\u00e9", false, 3,
       "core_write content too long (4 chars; limit 3). Split into multiple core_write calls: first "
       "append=false, "
       "then append=true."},
      {"directory", "refuse/dir", "x", false, 100,
       "'refuse/dir' is not a regular file. Cannot write to special files."},
      {"existing too large", "refuse/big.txt", "x", false, 100,
       "Existing file too large (256001 bytes). Maximum file size for overwrite is 256000 bytes."},
      {"existing too large to append", "refuse/big.txt", "x", true, 100,
       "Existing file too large (256001 bytes). Maximum file size for overwrite is 256000 bytes."},
      {"not utf-8", "refuse/bad.txt", "x", false, 100, "Failed to read existing file"},
      {"outside", "/etc/drovane-nope", "x", false, 100,
       "Path '/etc/drovane-nope' is outside the workspace '" + fs::current_path().string() + "'"},
  };
  for (const auto& c : cases) {
    // None for a missing file or a directory, so the comparison after the call also covers paths
    // that must not turn into files.
    const std::optional<std::string> before = file_text(c.path);
    const nlohmann::json result = write(c.path, c.content, c.append, c.limit);
    EXPECT_EQ(result["success"], false) << c.name;
    EXPECT_EQ(result["stderr"], c.message) << c.name;
    EXPECT_EQ(result["data"], nlohmann::json::object()) << c.name;
    EXPECT_TRUE(is_elapsed_summary(result["response_summary"])) << c.name;
    EXPECT_EQ(file_text(c.path), before) << c.name;
  }
  EXPECT_FALSE(fs::exists("refuse/new.txt"));
  // The limit counts characters, not bytes: these three take six bytes in UTF-8 and pass a limit
  // of 3, while the four in the first row are refused.
  EXPECT_EQ(write("refuse/new.txt", "\u00e9\u00e9\u00e9", false, 3)["success"], true);
  // Without a limit source the tool asks the configuration, here the compiled-in one.
  const std::uint64_t configured = configured_chunk_limit();
  EXPECT_EQ(configured, catalogue::tool_chunk_limit(std::nullopt));
  CoreWriteTool configured_tool("core_write", "write");
  EXPECT_EQ(run_tool(configured_tool, args({{"file_path", "refuse/c.txt"},
                                            {"content", std::string(configured + 1, 'c')}}))["success"],
            false);
  // The two calls below pin the fallback at 1000 and show the limit is inclusive: 1001 characters
  // are refused, 1000 are written.
  CoreWriteTool fallback("core_write", "write", [] { return CoreWriteTool::kFallbackChunkLimit; });
  EXPECT_EQ(run_tool(fallback,
                     args({{"file_path", "refuse/k.txt"}, {"content", std::string(1001, 'k')}}))["success"],
            false);
  EXPECT_EQ(run_tool(fallback,
                     args({{"file_path", "refuse/k.txt"}, {"content", std::string(1000, 'k')}}))["success"],
            true);
}

TEST(CoreWrite, ExternalChangesAfterAWriteAreRefused) {
  // A file no core_write call wrote is never refused by the check.
  put_file("watch/w.txt", "theirs\n");
  fs::last_write_time("watch/w.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
  ASSERT_EQ(write("watch/w.txt", "ours\n")["success"], true);
  put_file("watch/w.txt", "changed by someone\n");
  // Set well ahead so that the time differs from the recorded write however coarse the file
  // system's clock is.
  fs::last_write_time("watch/w.txt", fs::file_time_type::clock::now() + std::chrono::hours(2));
  // The second pass also shows that a refusal does not take the changed file's time as the new
  // record.
  for (bool append : {false, true}) {
    const nlohmann::json refused = write("watch/w.txt", "ours again\n", append);
    EXPECT_EQ(refused["success"], false);
    // Only the start is compared, since the times that follow differ from run to run.
    EXPECT_EQ(
        refused["stderr"].get<std::string>().rfind("File 'watch/w.txt' has been modified externally since "
                                                   "last write. Last write: SystemTime { tv_sec: ",
                                                   0),
        0u)
        << refused["stderr"];
  }
  // Writing the file's own text is still the unchanged result.
  EXPECT_EQ(write("watch/w.txt", "changed by someone\n")["stdout"],
            "File content unchanged, no write performed");
  EXPECT_EQ(file_text("watch/w.txt"), "changed by someone\n");
}

// A write that fails partway, as on a full disk, leaves the file as it was: an overwrite keeps the
// old text and leaves nothing beside it, an append adds nothing, so that a retried call is whole.
TEST(CoreWrite, AFailedWriteLeavesTheFileAsItWas) {
  const std::string before = "first\nsecond\n";
  const std::string content = std::string(200, 'x') + "\n";
  for (const bool append : {false, true}) {
    // A directory for each mode lets names_in see just the files of that mode.
    const std::string dir = append ? "failing-append" : "failing-write";
    put_file(dir + "/f.txt", before);
    nlohmann::json result;
    {
      // The old text has 13 bytes, so the limit is 23 and the new content of 201 bytes fails after
      // some bytes fit: 23 from the start, or 10 behind the old text. The limit binds the whole
      // process, so the scope ends before the retry.
      const FileSizeLimit limit(before.size() + 10);
      result = write(dir + "/f.txt", content, append);
    }
    EXPECT_EQ(result["success"], false) << dir;
    EXPECT_EQ(result["stderr"], append ? "Failed to append to file" : "Failed to write file") << dir;
    EXPECT_EQ(file_text(dir + "/f.txt"), before) << dir;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"f.txt"}) << dir;
    // Without the limit the same call goes through whole.
    EXPECT_EQ(write(dir + "/f.txt", content, append)["success"], true) << dir;
    EXPECT_EQ(file_text(dir + "/f.txt"), append ? before + content : content) << dir;
  }
}

// A last piece without a line feed still counts, so "a\nb" gives 2 and "a\n" gives 1. A lone
// carriage return ends no line.
TEST(CountLines, PiecesEndingInALineFeed) {
  const struct {
    std::string_view text;
    std::size_t count;
  } cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n\n", 2}, {"a\rb", 1}};
  for (const auto& c : cases) EXPECT_EQ(count_lines(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
