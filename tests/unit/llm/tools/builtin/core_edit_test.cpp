/*
 * Runs core_edit on real files below the working directory and checks three things against each
 * other: the file's text, the result record and the diff, which git must be able to apply. A
 * typical case writes a file, views it and then edits it, and the view has to come first because
 * an unread file is refused. Each helper call builds a new tool object, so what a view leaves for
 * a later edit is not kept in those objects. The two line searches behind tolerant matching and
 * suggestions are tested on their own, first by fixed rows, then against slow reference versions
 * on random text, and last on inputs that would take far too long if every pair of lines were
 * compared.
 */
#include "llm/tools/builtin/core_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/core_view.h"
#include "unit/llm/tools/builtin/file_tool_support.h"

namespace libdrov::llm::tools::builtin {
namespace {

using namespace testing;

CoreViewTool view_tool() { return CoreViewTool("core_view", "view"); }
CoreEditTool edit_tool() { return CoreEditTool("core_edit", "edit"); }

// Runs one edit with a new tool and returns the whole record. Refusals come back in the same form,
// so callers check "success" themselves.
nlohmann::json edit(std::string_view path, std::string_view old_string, std::string_view new_string) {
  CoreEditTool tool = edit_tool();
  return run_tool(tool, args({{"file_path", path}, {"old_string", old_string}, {"new_string", new_string}}));
}

// Called for its side effect: it makes the file count as read, which edit() depends on. The result
// is dropped, so a failed view shows up later as a refused edit.
void view(std::string_view path) {
  CoreViewTool tool = view_tool();
  run_tool(tool, args({{"file_path", path}}));
}

// Both ends are included, and a `from` above `to` gives an empty string.
std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(CoreEdit, EveryReportedDiffAppliesWithGit) {
  const struct {
    const char* name;
    std::optional<std::string> before;  // none: the file does not exist
    std::string old_string;
    std::string new_string;
    std::string after;
  } cases[] = {
      {"one line of ten", numbered(1, 10), "line 5\n", "changed 5\n",
       numbered(1, 4) + "changed 5\n" + numbered(6, 10)},
      {"crlf exact", "a\r\nb\r\nc\r\n", "b\r\n", "B\r\nB2\r\n", "a\r\nB\r\nB2\r\nc\r\n"},
      {"crlf exact with line feeds in the replacement", "a\r\nb\r\nc\r\n", "b", "B\nB2",
       "a\r\nB\r\nB2\r\nc\r\n"},
      {"mixed line ends take the replacement as written", "a\r\nb\nc\r\n", "b", "B\nB2", "a\r\nB\nB2\nc\r\n"},
      {"crlf tolerant match keeps crlf", "top\r\n  if (x) {\r\n    go();\r\n  }\r\nend\r\n",
       "if (x) {\n go();\n}", "if (y) {\n  stop();\n}", "top\r\nif (y) {\r\n  stop();\r\n}\r\nend\r\n"},
      {"crlf tolerant match at the last line", "top\r\n  if (x) {\r\n    go();\r\n  }", "if (x) {\n go();\n}",
       "if (y) {\n  stop();\n}", "top\r\nif (y) {\r\n  stop();\r\n}"},
      {"no newline at the end", "a\nb\nlast", "last", "final", "a\nb\nfinal"},
      {"newline added at the end", "a\nb", "b", "b\n", "a\nb\n"},
      {"newline removed at the end", "a\nb\n", "b\n", "b", "a\nb"},
      {"whole file rewritten", "one\ntwo\nthree\n", "one\ntwo\nthree\n", "uno\ndos\n", "uno\ndos\n"},
      {"whole file emptied", "one\ntwo\n", "one\ntwo\n", "", ""},
      {"deletion", "keep\ndrop me\nkeep too\n", "drop me\n", "", "keep\nkeep too\n"},
      {"new file", std::nullopt, "", "x\ny\nz\n", "x\ny\nz\n"},
      {"new file without newline", std::nullopt, "", "only", "only"},
      {"two hunks", numbered(1, 20), "line 2\n", "two\n", "line 1\ntwo\n" + numbered(3, 20)},
      {"tolerant match replaces its lines only", "//    a();\n    b();\n    a();\n    b();\n", "a();\nb();",
       "c();", "//    a();\n    b();\nc();\n"},
  };
  // Gives each row a path of its own, so no row sees the file or the read record of another.
  int row = 0;
  for (const auto& c : cases) {
    const std::string path = "edits/row" + std::to_string(row++) + ".txt";
    // A row without old text creates its file, so there is nothing to write or view beforehand.
    if (c.before) {
      put_file(path, *c.before);
      view(path);
    }
    const nlohmann::json result = edit(path, c.old_string, c.new_string);
    // The row stops the test here on failure, since the checks below need a diff to look at.
    ASSERT_EQ(result["success"], true) << c.name << ": " << result["stderr"];
    EXPECT_EQ(file_text(path), c.after) << c.name;
    const std::string diff = result["stdout"];
    EXPECT_EQ(result["data"]["diff"], diff) << c.name;
    // rfind with position 0 can match only at the start, so this tests that the diff begins with
    // the three header lines.
    EXPECT_EQ(
        diff.rfind("diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n", 0),
        0u)
        << c.name;
    // A new file is an empty one for git: the hunk starts at line 0.
    EXPECT_EQ(git_apply(c.before.value_or(""), path, diff), c.after) << c.name;
  }
}

TEST(CoreEdit, ChangedResultRecord) {
  put_file("record/ten.txt", numbered(1, 10));
  view("record/ten.txt");
  const nlohmann::json result = edit("record/ten.txt", "line 5\n", "changed 5\n");
  const std::string diff =
      "diff --git a/record/ten.txt b/record/ten.txt\n--- a/record/ten.txt\n+++ b/record/ten.txt\n"
      "@@ -3,5 +3,5 @@\n line 3\n line 4\n-line 5\n+changed 5\n line 6\n line 7\n";
  const std::string key = (fs::current_path() / "record/ten.txt").string();
  const nlohmann::json expected = {{"version", 1},
                                   {"tool_name", "core_edit"},
                                   {"kind", "Edit"},
                                   {"operation", "Edited"},
                                   {"key_path", key},
                                   {"success", true},
                                   {"requires_confirmation", false},
                                   {"executed", true},
                                   {"response_summary", "2 lines"},
                                   {"input_summary", key},
                                   {"output_summary", default_output_summary(diff)},
                                   {"stdout", diff},
                                   {"stderr", ""},
                                   {"data",
                                    {{"additions", 1},
                                     {"diff", diff},
                                     {"file_path", "record/ten.txt"},
                                     {"is_error", false},
                                     {"removals", 1},
                                     {"replacements", 1},
                                     {"response_summary", "2 lines"},
                                     {"success", true}}}};
  EXPECT_EQ(result, expected);
}

// An empty old_string asks for a new file, and an empty new_string leaves nothing to put in it.
// The outer record reports success, while the inner data has success false and is_error true, so
// the two must not be taken for the same value.
TEST(CoreEdit, NothingToDoResult) {
  const nlohmann::json result = edit("nothing/missing.txt", "", "");
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["stdout"], "0 lines");
  EXPECT_EQ(result["response_summary"], "0 lines");
  EXPECT_EQ(result["data"], (nlohmann::json{{"file_path", "nothing/missing.txt"},
                                            {"is_error", true},
                                            {"replacements", 0},
                                            {"response_summary", "0 lines"},
                                            {"success", false}}));
  // Not even the parent directory may be created when there is nothing to write.
  EXPECT_FALSE(fs::exists("nothing"));
}

TEST(CoreEdit, RefusalsLeaveTheFileAsItWas) {
  // One byte above the limit, which gives the 256001 in the expected message.
  const std::string big(CoreEditTool::kMaxEditableFileSize + 1, 'x');
  // Exactly the limit: all but two bytes of "x", then a line break and "z". The "z" occurs once,
  // so the edit has a unique target.
  const std::string fit = std::string(CoreEditTool::kMaxEditableFileSize - 2, 'x') + "\nz";
  // Several rows depend on the order of the checks. In "aaa" the text "aa" fits at two places that
  // overlap, but it counts once, so the row gets past the uniqueness check and fails on equal
  // content. An empty new_string turns tolerant matching off, so lines that differ only in
  // indentation are offered as suggestions and not deleted. "{}" in a message stands for the row
  // number.
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool viewed;
    std::string old_string;
    std::string new_string;
    std::string message;
  } cases[] = {
      {"never viewed", "a\n", false, "a", "b",
       "File 'refuse/f{}.txt' has not been read. Use the 'view' tool to read the file before editing it."},
      {"missing", std::nullopt, false, "a", "b", "File not found: refuse/f{}.txt"},
      {"already exists", "a\n", true, "", "b", "File already exists: refuse/f{}.txt"},
      {"twice", "x y x\n", true, "x", "z",
       "old_string found 2 times. It must be unique. Add more context to make it unique."},
      {"overlap counts once, then same", "aaa\n", true, "aa", "aa",
       "New content is the same as old content. No changes made."},
      {"not found with suggestions", "  let value = 1;\n  let other = 2;\n", true,
       "  let value = 1;\n  let missing = 3;", "x", "old_string not found in file"},
      {"blank old string gets nothing", "a\n", true, "   ", "x", "old_string not found in file"},
      {"deletion is never tolerant", "    alpha();\n    beta();\n", true, "alpha();\nbeta();", "",
       "old_string not found in file\n\nDid you mean one of these? (Check indentation carefully):\n"
       "  1. \"    alpha();\"\n  2. \"    beta();\"\n"},
      {"too large", big, true, "x", "y",
       "File too large (256001 bytes). Maximum editable file size is 256000 bytes."},
      {"not utf-8", "ok \xff\n", true, "ok", "fine", "Failed to read file"},
      {"same text", "a\nb\n", true, "a", "a", "New content is the same as old content. No changes made."},
  };
  int row = 0;
  for (const auto& c : cases) {
    const std::string path = "refuse/f" + std::to_string(row++) + ".txt";
    if (c.content) put_file(path, *c.content);
    if (c.viewed) view(path);
    const nlohmann::json result = edit(path, c.old_string, c.new_string);
    std::string message = c.message;
    // `row` was already advanced when the path was built, so the number in the path is row - 1.
    if (const auto at = message.find("{}"); at != std::string::npos)
      message.replace(at, 2, std::to_string(row - 1));
    EXPECT_EQ(result["success"], false) << c.name;
    // The table holds only the first line of this message. Of the file's two lines just "let value
    // = 1;" occurs in old_string, so it is the single suggestion, shown with its indentation.
    if (std::string(c.name) == "not found with suggestions") {
      EXPECT_EQ(result["stderr"],
                "old_string not found in file\n\nDid you mean one of these? (Check indentation carefully):\n"
                "  1. \"  let value = 1;\"\n")
          << c.name;
    } else {
      EXPECT_EQ(result["stderr"], message) << c.name;
    }
    EXPECT_EQ(result["stdout"], "") << c.name;
    EXPECT_EQ(result["data"], nlohmann::json::object()) << c.name;
    EXPECT_TRUE(is_elapsed_summary(result["response_summary"])) << c.name;
    // For the row without content this demands that the refused edit did not create the file.
    EXPECT_EQ(file_text(path), c.content) << c.name;
  }
  // The largest editable size passes.
  put_file("refuse/fit.txt", fit);
  view("refuse/fit.txt");
  EXPECT_EQ(edit("refuse/fit.txt", "z", "w")["success"], true);
}

// Follows one file through the states of its read record: unread, viewed, renewed by an edit,
// outdated by another program, and viewed again. The steps build on each other, so their order
// matters.
TEST(CoreEdit, ReadBeforeEditAndExternalChanges) {
  put_file("guard/g.txt", "one\ntwo\n");
  EXPECT_EQ(edit("guard/g.txt", "one", "1")["success"], false);
  view("guard/g.txt");
  EXPECT_EQ(edit("guard/g.txt", "one", "1")["success"], true);
  // The edit renewed the entry: a second edit needs no new view.
  EXPECT_EQ(edit("guard/g.txt", "two", "2")["success"], true);
  // Another program changes the file after that.
  put_file("guard/g.txt", "1\n2\nthree\n");
  // The date is moved an hour ahead so that it surely differs from the recorded one. Two writes in
  // quick succession could otherwise carry the same time on a file system with coarse dates.
  fs::last_write_time("guard/g.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
  const nlohmann::json refused = edit("guard/g.txt", "three", "3");
  EXPECT_EQ(
      refused["stderr"],
      "File 'guard/g.txt' has been modified since it was last read. Please re-read the file before editing.");
  EXPECT_EQ(file_text("guard/g.txt"), "1\n2\nthree\n");
  // Back to a past date before the new view, so that this step does not also depend on how files
  // dated ahead are handled, which the next test covers.
  fs::last_write_time("guard/g.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  view("guard/g.txt");
  EXPECT_EQ(edit("guard/g.txt", "three", "3")["success"], true);
  EXPECT_EQ(file_text("guard/g.txt"), "1\n2\n3\n");
}

// A file dated in the future (a skewed clock, an unpacked archive) counts as read by a view of
// it, and a change after that view is still refused.
TEST(CoreEdit, AFileDatedInTheFutureIsEditableAfterAView) {
  put_file("future/f.txt", "one\n");
  fs::last_write_time("future/f.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
  view("future/f.txt");
  const nlohmann::json edited = edit("future/f.txt", "one", "1");
  EXPECT_EQ(edited["success"], true) << edited["stderr"];
  EXPECT_EQ(file_text("future/f.txt"), "1\n");
  put_file("future/f.txt", "changed\n");
  fs::last_write_time("future/f.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
  view("future/f.txt");
  // Only the date moves here and the text stays as it was viewed, so the refusal rests on the
  // modification time alone.
  fs::last_write_time("future/f.txt", fs::file_time_type::clock::now() + std::chrono::hours(2));
  EXPECT_EQ(edit("future/f.txt", "changed", "2")["stderr"],
            "File 'future/f.txt' has been modified since it was last read. Please re-read the file before "
            "editing.");
  EXPECT_EQ(file_text("future/f.txt"), "changed\n");
}

TEST(CoreEdit, PathsAndArguments) {
  fs::create_directories("paths/dir");
  // The second row leaves old_string out and still reaches the directory check, so a missing
  // old_string is accepted by the parser. A null one is not: the last row fails to deserialize,
  // and its data carries the raw arguments, where the refusals about a path have an empty object.
  const struct {
    std::string raw;
    std::string message;
    nlohmann::json data;
  } cases[] = {
      {args({{"file_path", "paths/dir"}, {"old_string", "a"}, {"new_string", "b"}}),
       "Path 'paths/dir' is a directory, not a file. Cannot edit directories.", nlohmann::json::object()},
      {args({{"file_path", "paths/dir"}, {"new_string", "b"}}),
       "Path 'paths/dir' is a directory, not a file. Cannot edit directories.", nlohmann::json::object()},
      {args({{"file_path", "/etc/hosts"}, {"old_string", "a"}, {"new_string", "b"}}),
       "Path '/etc/hosts' is outside the workspace '" + fs::current_path().string() + "'",
       nlohmann::json::object()},
      {R"({"file_path": "x", "old_string": null})",
       "Failed to deserialize tool arguments",
       {{"arguments", R"({"file_path": "x", "old_string": null})"}}},
  };
  for (const auto& c : cases) {
    CoreEditTool tool = edit_tool();
    const nlohmann::json result = run_tool(tool, c.raw);
    EXPECT_EQ(result["success"], false) << c.raw;
    EXPECT_EQ(result["stderr"], c.message) << c.raw;
    EXPECT_EQ(result["data"], c.data) << c.raw;
  }
}

// None of the three directories exists beforehand. The file is new, so no view is needed, the old
// side of the hunk is "-0,0", and the line count is 3 additions plus 0 removals.
TEST(CoreEdit, CreatesMissingDirectories) {
  const nlohmann::json result = edit("made/deep/inside/new.txt", "", "a\nb\nc\n");
  EXPECT_EQ(result["data"]["additions"], 3);
  EXPECT_EQ(result["data"]["removals"], 0);
  EXPECT_EQ(result["response_summary"], "3 lines");
  EXPECT_NE(result["stdout"].get<std::string>().find("@@ -0,0 +1,3 @@\n"), std::string::npos);
  EXPECT_EQ(file_text("made/deep/inside/new.txt"), "a\nb\nc\n");
}

// A write that fails partway, as on a full disk, leaves the file's old text and nothing beside it.
// Also a file with a second name, which is written where it is rather than replaced.
TEST(CoreEdit, AFailedWriteKeepsTheOldText) {
  const std::string before = numbered(1, 10);
  for (const bool linked : {false, true}) {
    const std::string dir = linked ? "failing-linked" : "failing";
    put_file(dir + "/f.txt", before);
    // The directory listing expected afterwards. A leftover temporary file would show up as an
    // extra name.
    std::vector<std::string> names = {"f.txt"};
    if (linked) {
      // The second name shares the file's inode. Replacing the file by a renamed copy would
      // separate the two names, so this case takes another way of writing and needs its own
      // failure test.
      fs::create_hard_link(dir + "/f.txt", dir + "/g.txt");
      names.push_back("g.txt");
    }
    view(dir + "/f.txt");
    nlohmann::json result;
    {
      // The old text has 71 bytes, so the limit is 81, while the edited text would need 265. The
      // write can therefore begin but not finish. The inner block ends the limit before the checks
      // run.
      const FileSizeLimit limit(before.size() + 10);
      result = edit(dir + "/f.txt", "line 5\n", std::string(200, 'x') + "\n");
    }
    EXPECT_EQ(result["success"], false) << dir;
    EXPECT_EQ(result["stderr"], "Failed to write file") << dir;
    EXPECT_EQ(file_text(dir + "/f.txt"), before) << dir;
    EXPECT_EQ(names_in(dir), names) << dir;
  }
}

// The edited file keeps what the file system holds beside its text.
TEST(CoreEdit, TheFileKeepsItsModeOwnerAndNames) {
  fs::create_directories("keeps");
  put_file("keeps/mode.sh", "run old\n");
  ::chmod("keeps/mode.sh", 04751);
  put_file("keeps/owned.txt", "run old\n");
  // Giving a file to another owner normally needs privileges. Without them the ids are not
  // compared below, and the rest of the test still runs.
  const bool can_chown = ::chown("keeps/owned.txt", 4321, 4322) == 0;
  put_file("keeps/linked.txt", "run old\n");
  fs::create_hard_link("keeps/linked.txt", "keeps/other-name.txt");
  put_file("keeps/target.txt", "run old\n");
  // A relative link target is resolved from the link's own directory, so this points to
  // keeps/target.txt.
  fs::create_symlink("target.txt", "keeps/link.txt");
  // All four files go through the same view and edit, and the checks after the loop look at what
  // each one should have kept. The symbolic link is edited through its own path.
  for (const char* path : {"keeps/mode.sh", "keeps/owned.txt", "keeps/linked.txt", "keeps/link.txt"}) {
    view(path);
    EXPECT_EQ(edit(path, "old", "new")["success"], true) << path;
    EXPECT_EQ(file_text(path), "run new\n") << path;
  }
  struct stat st {};
  ASSERT_EQ(::stat("keeps/mode.sh", &st), 0);
  // The mask removes the file type bits but keeps the set-user-ID bit, which is the one easily
  // lost when a file is rewritten.
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  ASSERT_EQ(::stat("keeps/owned.txt", &st), 0);
  if (can_chown) {
    EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(uid_t{4321}, gid_t{4322}));
  }
  // The new text must appear under the second name too, which shows that both names still lead to
  // one file.
  EXPECT_EQ(file_text("keeps/other-name.txt"), "run new\n");
  // The link has to stay a link, with the new text in its target. Writing a plain file over the
  // link would pass the check in the loop but fail here.
  EXPECT_TRUE(fs::is_symlink("keeps/link.txt"));
  EXPECT_EQ(file_text("keeps/target.txt"), "run new\n");
}

// A block is a pair of byte offsets, from the first line's indentation to the end of the last line
// without its break. In "x\n  a\n  b\ny\n" the lines "  a" and "  b" take bytes 2 to 8, so the
// block is {2, 9}. With CRLF the end lies before the "\r", which leaves the file's last break in
// place when the block is replaced.
TEST(MatchIgnoringIndentation, FindsOneRunOfLines) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view old_string;
    std::optional<LineBlock> expected;
  } cases[] = {
      {"indented block", "x\n  a\n  b\ny\n", "a\nb", LineBlock{2, 9}},
      {"crlf lines end before their break", "x\r\n  a\r\n  b\r\n", "a\nb", LineBlock{3, 11}},
      {"two matches give none", "a\nb\n a\n b\n", "a\nb", std::nullopt},
      {"blank pattern", "a\n", "  \n ", std::nullopt},
      {"longer than the text", "a\n", "a\nb\nc", std::nullopt},
      {"last line without break", "q\n\ta", "a", LineBlock{2, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_ignoring_indentation(c.text, c.old_string), c.expected) << c.name;
}

// The repeated "value = 1" is listed once, " value = 2" keeps its blank, and value4 and value5
// fall to the limit of five. Order is that of the file and not of likeness.
TEST(SimilarLineSuggestions, FiveDistinctLinesInFileOrder) {
  const std::string text =
      "value = 1\nvalue = 1\n value = 2\nvalue\nvalue_x\nother\nvalue3\nvalue4\nvalue5\n";
  EXPECT_EQ(similar_line_suggestions(text, "value"),
            (std::vector<std::string>{"value = 1", " value = 2", "value", "value_x", "value3"}));
  // Contained lines count only when longer than 5 bytes after trimming.
  EXPECT_EQ(similar_line_suggestions("short\nlonger line\n", "a short text and a longer line here"),
            (std::vector<std::string>{"longer line"}));
  // A needle of blanks is empty after trimming and would otherwise be found in every line.
  EXPECT_TRUE(similar_line_suggestions("a\n", " \t ").empty());
}

// The lines of a text as the tool splits them: without "\n" and one "\r" before it.
std::vector<std::pair<std::string_view, std::size_t>> reference_lines(std::string_view text) {
  std::vector<std::pair<std::string_view, std::size_t>> lines;
  // The loop ends when the start reaches the end of the text, so "a\n" is one line with no empty
  // line after it, and an empty text has no lines.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a "\r" in front of a "\n" belongs to the break. At the end of a text without a final
    // "\n" it stays in the line, and of "a\r\r\n" one "\r" stays too.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line, start);
    start = end + 1;
  }
  return lines;
}

// Every window of lines compared with every line of `old_string`.
std::optional<LineBlock> reference_match(std::string_view text, std::string_view old_string) {
  using base::unicode::trim;
  // A blank pattern is refused first. Past this point the pattern has at least one line, which the
  // index of the last line below relies on.
  if (trim(old_string).empty()) return std::nullopt;
  const auto pattern = reference_lines(old_string);
  const auto lines = reference_lines(text);
  std::optional<LineBlock> found;
  // Written as a sum because the sizes are unsigned: lines.size() - pattern.size() would wrap
  // round to a huge number for a pattern longer than the text.
  for (std::size_t k = 0; k + pattern.size() <= lines.size(); ++k) {
    bool equal = true;
    for (std::size_t i = 0; i < pattern.size(); ++i)
      equal = equal && trim(lines[k + i].first) == trim(pattern[i].first);
    if (!equal) continue;
    // A second window makes the match ambiguous, also when it overlaps the first: "a\na" fits
    // twice in "a\na\na", so the answer is none.
    if (found) return std::nullopt;
    const auto& last = lines[k + pattern.size() - 1];
    // The block starts with the first line's indentation and ends at the last line's text, before
    // its break.
    found = LineBlock{lines[k].second, last.second + last.first.size()};
  }
  return found;
}

// Each line tested with std::string_view::find both ways.
std::vector<std::string> reference_suggestions(std::string_view text, std::string_view old_string) {
  using base::unicode::trim;
  std::vector<std::string> out;
  const std::string_view needle = trim(old_string);
  if (needle.empty()) return out;
  for (const auto& [line, begin] : reference_lines(text)) {
    const std::string_view t = trim(line);
    // A line qualifies if it contains the needle, or if it is longer than 5 bytes and the needle
    // contains it. Blank lines drop out by the length test, though an empty string is found in any
    // needle.
    if (t.find(needle) == std::string_view::npos &&
        (t.size() <= 5 || needle.find(t) == std::string_view::npos))
      continue;
    // Whole lines are compared here, not trimmed ones, so the same text with different indentation
    // counts as two suggestions.
    if (std::find(out.begin(), out.end(), line) != out.end()) continue;
    out.emplace_back(line);
    if (out.size() == 5) break;
  }
  return out;
}

// Lines drawn from `pieces`, each ended by "\n" or "\r\n", the last one maybe by nothing.
std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces, int max_lines) {
  std::string text;
  const int count = std::uniform_int_distribution<int>(0, max_lines)(random);
  for (int i = 0; i < count; ++i) {
    text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    const int end = std::uniform_int_distribution<int>(0, 5)(random);
    // An even draw ends the line with "\n" and an odd one with "\r\n". Every line but the last
    // always gets a break, and the last goes without one for the draws 0 and 1, a third of the
    // time.
    if (i + 1 < count || end > 1) text += end % 2 == 0 ? "\n" : "\r\n";
  }
  return text;
}

TEST(MatchIgnoringIndentation, AgreesWithComparingEveryWindow) {
  // Few distinct lines, so that runs repeat, overlap and differ only in blanks or a stray "\r".
  const std::vector<std::string> pieces = {"", " ", "\t", "a", "  a", "a ", "\ta\t", "b", " b", "a\r", "ab"};
  // A fixed seed makes a failing row come back on the next run.
  std::mt19937 random(20261230);
  int matched = 0;
  for (int row = 0; row < 20000; ++row) {
    const std::string text = random_text(random, pieces, 12);
    // At most 4 lines against up to 12 in the text, so that a pattern often fits at several
    // places. It can also be empty, or longer than the text.
    const std::string old_string = random_text(random, pieces, 4);
    const std::optional<LineBlock> expected = reference_match(text, old_string);
    matched += expected.has_value();
    ASSERT_EQ(match_ignoring_indentation(text, old_string), expected)
        << "text \"" << text << "\" old_string \"" << old_string << "\"";
  }
  EXPECT_GT(matched, 1000);  // the rows are not all misses
}

TEST(SimilarLineSuggestions, AgreeWithSearchingEachLine) {
  std::mt19937 random(20261231);
  // Words of only two letters, possibly empty, so that one is often contained in another by
  // chance.
  const auto word = [&](int max_size) {
    std::string w(std::uniform_int_distribution<std::size_t>(0, max_size)(random), 'a');
    for (char& c : w) c = "ab"[std::uniform_int_distribution<int>(0, 1)(random)];
    return w;
  };
  int suggested = 0;
  for (int row = 0; row < 20000; ++row) {
    std::vector<std::string> pieces;
    // The indentation runs through 0, 1 and 2 blanks, so equal words can appear as different
    // lines.
    for (int i = 0; i < 6; ++i) pieces.push_back(std::string(i % 3, ' ') + word(10));
    const std::string text = random_text(random, pieces, 10);
    // Odd rows begin with a tab and every third row ends with a line break, both of which trimming
    // must remove. The word can be longer than the 10 letters of a line, so containment is tried
    // in both directions.
    const std::string old_string = (row % 2 ? "\t" : "") + word(14) + (row % 3 ? "" : "\n");
    const std::vector<std::string> expected = reference_suggestions(text, old_string);
    suggested += !expected.empty();
    ASSERT_EQ(similar_line_suggestions(text, old_string), expected)
        << "text \"" << text << "\" old_string \"" << old_string << "\"";
  }
  // Guards against a run in which both sides agree only because they return nothing.
  EXPECT_GT(suggested, 1000);
}

// Runs `work` on its own thread and reports whether it ended before `limit`. The limit only
// keeps a search that goes over every pair of lines from hanging the run; it measures nothing.
// A call that overruns is left to end with the process.
bool ends_within(std::chrono::seconds limit, std::function<void()> work) {
  // The promise is shared with the thread because this function may return first. For the same
  // reason callers must capture by value and keep their data in shared pointers, as a late thread
  // still uses it after the test has ended.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([done, work = std::move(work)] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

TEST(MatchIgnoringIndentation, ManyEqualLinesCostOnePass) {
  // Every window of the file matches all but the last line of old_string.
  auto text = std::make_shared<std::string>();
  for (int i = 0; i < 100000; ++i) *text += "a\n";
  // The pattern has 50001 lines with its last one, so 50000 windows fit into the file. Each would
  // match 50000 lines before failing on "b", about 2.5 billion comparisons in all.
  auto old_string = std::make_shared<std::string>();
  for (int i = 0; i < 50000; ++i) *old_string += "  a\n";
  *old_string += "b";
  // Starts with a block in it, so that the empty result checked below can only come from the
  // search.
  auto found = std::make_shared<std::optional<LineBlock>>(LineBlock{});
  // The capture copies the pointers and not the strings. The assertion must end the test on a
  // timeout, because reading the result while the thread may still write it would be a data race.
  ASSERT_TRUE(ends_within(std::chrono::seconds(60), [=] {
    *found = match_ignoring_indentation(*text, *old_string);
  })) << "the match compared every window of lines";
  EXPECT_EQ(*found, std::nullopt);
}

TEST(SimilarLineSuggestions, ALongNeedleCostsOnePass) {
  // The short lines almost occur at every place of the long needle, and the short needle almost
  // at every place of the long line.
  auto text = std::make_shared<std::string>();
  // Searching a needle of 4,000,000 bytes once for each of these 30000 lines would visit about 120
  // billion places, and each nearly matches up to its final "b".
  for (int i = 0; i < 30000; ++i) *text += "aaaaaab\n";
  *text += std::string(200000, 'a') + "\n";
  auto needle = std::make_shared<std::string>(std::string(4000000, 'a'));
  // The placeholder is no possible answer, so the check fails if the search leaves the vector
  // untouched.
  auto suggestions = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"unset"});
  ASSERT_TRUE(ends_within(std::chrono::seconds(60), [=] {
    *suggestions = similar_line_suggestions(*text, *needle);
  })) << "the suggestions searched the needle once per line";
  // The needle has no "b", so the short lines are not in it. The long line is contained in the
  // needle and is the one suggestion.
  EXPECT_EQ(*suggestions, std::vector<std::string>{std::string(200000, 'a')});
  // Now the long line is the text to be searched: it has no "b" and cannot contain the needle, and
  // it is too long to be contained itself. The needle ends in "aaaaaab", which is 7 bytes and so
  // long enough, and its 30000 copies give one suggestion.
  auto short_needle = std::make_shared<std::string>(std::string(100000, 'a') + "b");
  ASSERT_TRUE(ends_within(std::chrono::seconds(60),
                          [=] { *suggestions = similar_line_suggestions(*text, *short_needle); }));
  EXPECT_EQ(*suggestions, std::vector<std::string>{"aaaaaab"});
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
