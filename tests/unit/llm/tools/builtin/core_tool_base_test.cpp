/*
 * Checks the helpers that turn tool arguments and output into short display texts: summaries,
 * labels, key paths and elapsed times. The tables pin the limits on both sides, such as 300 and
 * 301 characters, and the fallbacks for blank or missing input. Key paths are tested first from a
 * plain path, then from raw JSON arguments, where a tool definition or else the tool's name
 * decides which argument is used. Expected paths are built on the canonical current directory,
 * which serves as the workspace root.
 */
#include "llm/tools/builtin/core_tool_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace libdrov::llm::tools::builtin {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

std::string root() { return fs::canonical(fs::current_path()).string(); }

TEST(Summaries, InputAndOutput) {
  const std::string a300 = repeat("a", 300);
  const std::string e301 = repeat("\u00e9", 301);
  // Runs of white space, U+3000 included, become one space and the ends are trimmed. The limit is
  // 300 characters, not bytes. A longer input summary keeps the first 297 plus "...", while an
  // output summary keeps the last 300 without a mark: "x" and 300 times "a" gives x, 296 a and
  // "..." for input, but the 300 a for output.
  const struct {
    const char* name;
    std::string input;
    std::string in;
    std::string out;
  } cases[] = {
      {"white_space_joined", "  ls\n\t -la  ", "ls -la", "ls -la"},
      {"blank", " \n\u3000", "*", "no output"},
      {"exactly_300", a300, a300, a300},
      {"301_chars", "x" + a300, repeat("x", 1) + repeat("a", 296) + "...", a300},
      {"301_two_byte_chars", e301, repeat("\u00e9", 297) + "...", repeat("\u00e9", 300)},
      {"tail_keeps_end", repeat("b", 10) + " " + a300, repeat("b", 10) + " " + repeat("a", 286) + "...",
       a300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_input_summary(c.input), c.in) << c.name;
    EXPECT_EQ(default_output_summary(c.input), c.out) << c.name;
  }
}

TEST(Labels, ShortenLabel) {
  // The limit is 64 columns, with a wide character taking two. 40 wide ones need 80, so 30 are
  // kept: 60 plus 3 for "..." is 63, and one more would make 65. For ASCII, 61 plus 3 fills the 64
  // exactly.
  const struct {
    const char* name;
    std::optional<std::string> input;
    std::string expected;
  } cases[] = {
      {"nothing", std::nullopt, "*"},
      {"blank", "  \t", "*"},
      {"trimmed", "  abcdefghij  ", "abcdefghij"},
      {"inner_runs_kept", " a   b ", "a   b"},
      {"40_wide", repeat("\u4E2D", 40), repeat("\u4E2D", 30) + "..."},
      {"ascii_100", repeat("u", 100), repeat("u", 61) + "..."},
      {"ascii_64", repeat("u", 64), repeat("u", 64)},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> in;
    // The view borrows the row's string, which outlives the call. A row without a value leaves the
    // argument empty.
    if (c.input) in = *c.input;
    EXPECT_EQ(shorten_label(in), c.expected) << c.name;
  }
}

TEST(KeyPaths, ResolveAndPattern) {
  const std::string ws = root();
  EXPECT_EQ(resolve_key_path(std::nullopt, false), "*");
  EXPECT_EQ(resolve_key_path("", false), "*");
  EXPECT_EQ(resolve_key_path("  ", false), "*");
  EXPECT_EQ(resolve_key_path("*", false), "*");
  EXPECT_EQ(resolve_key_path(" src/a.rs ", false), ws + "/src/a.rs");
  // A path outside the workspace is not refused here: it comes back as trimmed text.
  EXPECT_EQ(resolve_key_path(" /etc/passwd ", false), "/etc/passwd");
  EXPECT_EQ(resolve_key_path("/etc/../etc/passwd", true), "/etc/passwd");
  EXPECT_EQ(resolve_key_path("src", true), ws + "/src");

  // Without a path the workspace root stands on the left, and a blank or absent pattern becomes
  // "*", so both sides of "::" are filled.
  EXPECT_EQ(key_path_with_pattern(std::nullopt, "  *.rs ", false), ws + " :: *.rs");
  EXPECT_EQ(key_path_with_pattern("src", "  ", false), ws + "/src :: *");
  EXPECT_EQ(key_path_with_pattern("src", std::nullopt, false), ws + "/src :: *");
  EXPECT_EQ(line_span_text(3, 17), "3:17");
}

TEST(KeyPaths, WithoutACurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::create_directory("vanishing");
  fs::current_path("vanishing");
  // Removed by its absolute path, because the process now stands inside it. From here on, asking
  // for the current directory fails with ENOENT.
  fs::remove(before / "vanishing");
  auto root_failure = workspace_root(false);
  const std::string absolute = resolve_key_path(" /abs/x ", false);
  const std::string relative = resolve_key_path("rel", false);
  // Results are gathered before this line and checked after it, since a failing ASSERT returns at
  // once and would leave the process in a directory that is gone.
  fs::current_path(before);
  ASSERT_FALSE(root_failure);
  EXPECT_EQ(root_failure.error().message, std::error_code(ENOENT, std::generic_category()).message());
  EXPECT_EQ(absolute, "/abs/x");
  // With no root to join to, a relative path falls back to its own text.
  EXPECT_EQ(relative, "rel");
}

// The properties object is sorted by key, so the order of names has no effect on the definition.
nlohmann::json definition_with(std::initializer_list<const char*> names) {
  nlohmann::json props = nlohmann::json::object();
  for (const char* n : names) props[n] = {{"type", "string"}};
  return tool_definition("t", "d",
                         {{"type", "object"}, {"properties", props}, {"required", nlohmann::json::array()}});
}

TEST(KeyPaths, FromRawArguments) {
  const std::string ws = root();
  const nlohmann::json path_pattern = definition_with({"path", "pattern"});
  const nlohmann::json file_and_command = definition_with({"file_path", "command"});
  const nlohmann::json query = definition_with({"text", "query"});
  const nlohmann::json url = definition_with({"url"});
  const nlohmann::json nothing_known = definition_with({"other"});
  // 100 characters against the 64 allowed: a command keeps both ends, 30 + 3 + 31 = 64, unlike
  // shorten_label, which drops the tail.
  const std::string long_command = repeat("c", 50) + repeat("d", 50);
  // A property known from the definition wins over the tool's name, even when the arguments lack
  // it: core_bash with file_path defined gives "*" despite its command. Without a known property
  // the name decides, whatever its case. The first candidate present settles the result, so a
  // command of 1 gives "*" and cmd is not tried.
  const struct {
    const char* name;
    std::string tool;
    std::string raw;
    const nlohmann::json* definition;
    std::string expected;
  } cases[] = {
      {"bash_runs_joined", "core_bash", R"({"command":"ls    -la   x"})", nullptr, "ls -la x"},
      {"bash_raw_line_feed_repaired", "Core_Bash", "{\"command\":\"echo a\nb\"}", nullptr, "echo a b"},
      {"bash_cmd", "run_execute", R"({"cmd":"make"})", nullptr, "make"},
      {"bash_command_not_text", "core_bash", R"({"command":1,"cmd":"make"})", nullptr, "*"},
      {"bash_long", "core_bash", "{\"command\":\"" + long_command + "\"}", nullptr,
       repeat("c", 30) + "..." + repeat("d", 31)},
      {"not_json", "core_bash", "{command: ls", nullptr, "*"},
      {"pattern_only", "core_glob", R"({"pattern":"*.rs"})", &path_pattern, ws + " :: *.rs"},
      {"file_path_wins_missing", "core_bash", R"({"command":"ls"})", &file_and_command, "*"},
      {"file_path_wins", "x", R"({"file_path":"a","command":"ls"})", &file_and_command, ws + "/a"},
      {"query_before_text", "x", R"({"text":"t","query":"  q  "})", &query, "q"},
      {"url_label", "x", R"({"url":"  https://example.com/a  "})", &url, "https://example.com/a"},
      {"unknown_props_fall_to_name", "core_view", R"({"filepath":"v.txt"})", &nothing_known, ws + "/v.txt"},
      {"write_first_present_not_text", "core_write", R"({"file_path":3,"path":"p"})", nullptr, "*"},
      {"ls_directory", "core_ls", R"({"directory":"d"})", nullptr, ws + "/d"},
      {"fetch_url", "web_fetch", R"({"url":"http://a"})", nullptr, "http://a"},
      {"other_first_present", "mystery", R"({"url":"u","command":"c"})", nullptr, "c"},
      {"other_none", "mystery", R"({"x":1})", nullptr, "*"},
      {"outside_kept_as_text", "core_view", R"({"file_path":" /etc/passwd "})", nullptr, "/etc/passwd"},
      {"array_args", "core_view", R"(["a"])", nullptr, "*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_path_from_raw_args(c.tool, c.raw, c.definition, false), c.expected) << c.name;
  }
  EXPECT_EQ(key_path_from_raw_args("core_view", R"({"file_path":"/etc/passwd"})", nullptr, true),
            "/etc/passwd");
}

TEST(Elapsed, TwoDecimalsAndNeverNegative) {
  const struct {
    std::chrono::milliseconds after;
    std::string expected;
  } cases[] = {
      {std::chrono::milliseconds(0), "0.00 s"},
      {std::chrono::milliseconds(1234), "1.23 s"},
      {std::chrono::milliseconds(61000), "61.00 s"},
      {std::chrono::milliseconds(-5), "0.00 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_summary(c.after), c.expected);
  // 0.009999 s is rounded, not cut, to two decimals; cutting would give "0.00 s".
  EXPECT_EQ(elapsed_summary(std::chrono::microseconds(9999)), "0.01 s");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
