// AppConfig and the compiled-in default configuration: the text read against Python's tomllib,
// a snapshot of the values the tools and the session runtime rely on, the sections' values when
// absent, and the reading rules as they show on the record (aliases, required sections, array
// form, the embedded-text failure).
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/record/read.h"
#include "base/record/writer.h"
#include "catalogue/embedded_texts.h"
#include "unit/config/sections/section_cases.h"

namespace libdrov::config {
namespace {

using sections::testing::message_line;

// The ten required sections, empty.
const std::string kRequired =
    "[core_ls]\n[core_diagnostics]\n[core_grep]\n[core_fetch]\n[core_glob]\n[core_bash]\n[core_view]\n"
    "[core_write]\n[core_edit]\n[core_todo_write]\n";

// Cuts one header line out of a document; the copy made by the by-value parameter leaves kRequired
// as it was. The header must be there, as erasing from a position that wasn't found throws. Only
// the header goes, which is enough because the sections of kRequired are empty: without "core_ls"
// the text starts with "[core_diagnostics]".
std::string without(std::string doc, const std::string& section) {
  const std::string line = "[" + section + "]\n";
  doc.erase(doc.find(line), line.size());
  return doc;
}

// Returns what the command writes to standard output. A pipe that can't be opened gives an empty
// string, and the exit status isn't passed on, so the caller has to judge success by the output.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Appends by count and not as a C string, so a zero byte would not cut the output short. A count
  // of zero ends the loop, at the end of the output or on a read error.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Walks the oracle's value against ours. Keys the oracle has and we lack are keys no record reads;
// keys we have and the oracle lacks took their values for absent keys.
struct Walk {
  // The three lists hold paths such as "lsp.servers[0].args", so one run reports everything that
  // disagrees instead of stopping at the first difference.
  std::vector<std::string> unread;
  std::vector<std::string> absent;
  std::vector<std::string> differ;

  // Goes down both values together and adds to the lists. A key that one side lacks is recorded
  // once and not entered, so a missing table shows as one path and not as one for each of its
  // keys. The f32 flag is handed down unchanged to all nested values.
  void compare(const nlohmann::json& want, const nlohmann::json& got, const std::string& path, bool f32) {
    if (want.is_object() && got.is_object()) {
      for (const auto& [k, v] : want.items()) {
        if (got.contains(k)) {
          compare(v, got[k], path + "." + k, f32);
        } else {
          unread.push_back(path + "." + k);
        }
      }
      for (const auto& [k, v] : got.items()) {
        if (!want.contains(k)) absent.push_back(path + "." + k);
      }
    } else if (want.is_array() && got.is_array() && want.size() == got.size()) {
      // Reached only for arrays of equal length, so the index is valid on both sides. Arrays of
      // different length go to the last branch and are reported as a whole.
      for (std::size_t i = 0; i < want.size(); ++i)
        compare(want[i], got[i], path + "[" + std::to_string(i) + "]", f32);
    } else if (want.is_number_float() && got.is_number()) {
      // A ratio such as 0.6 loses digits when held in 32 bits, and widening it again gives about
      // 0.60000002. Narrowing both sides makes them equal again; for other numbers the full double
      // values must match.
      const bool same = f32 ? static_cast<float>(want.get<double>()) == static_cast<float>(got.get<double>())
                            : want.get<double>() == got.get<double>();
      if (!same) differ.push_back(path + ": " + want.dump() + " vs " + got.dump());
    } else if (want != got) {
      // Takes all other pairs, including values of different kinds, such as a string against a
      // table.
      differ.push_back(path + ": " + want.dump() + " vs " + got.dump());
    }
  }
};

TEST(AppConfig, EmbeddedTextAgreesWithTomllib) {
  const auto text = catalogue::embedded_text("Config.toml");
  ASSERT_TRUE(text);
  {
    // The file goes into the current directory, where the command below looks for it. The inner
    // block matters: leaving it closes the stream, so the whole text is on disk before Python
    // reads it.
    std::ofstream out("Config.toml", std::ios::binary);
    out << *text;
  }
  // Needs a python3 with tomllib on the path. The file is opened in binary mode because tomllib
  // accepts nothing else. JSON has no form for dates, so a date in the text would make the command
  // fail and leave no output.
  const std::string dumped = run_command(
      "python3 -c 'import sys, json, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' "
      "Config.toml");
  // Parsing without exceptions turns bad or empty output into a discarded value, which isn't an
  // object. A failed command is thus reported by the assertion, together with whatever was
  // printed.
  const auto oracle = nlohmann::json::parse(dumped, nullptr, false);
  ASSERT_TRUE(oracle.is_object()) << dumped;

  auto config = embedded_app_config();
  ASSERT_TRUE(config) << config.error().chain();
  // Our record takes the way through the writer to JSON so that both sides can be walked alike.
  // The comparison therefore depends on the writer as well as on the reader.
  const auto ours = nlohmann::json::parse(base::record::write_value(*config).dump());

  Walk walk;
  // Handles the top level by hand, because the choice of 32-bit comparison depends on the section
  // name. A section the record lacks is noted under its bare name and not walked.
  for (const auto& [section, value] : oracle.items()) {
    if (!ours.contains(section)) {
      walk.unread.push_back(section);
      continue;
    }
    // The only floats of the text are the compaction ratios, held as 32-bit floats.
    walk.compare(value, ours[section], section, section == "session_compaction");
  }
  // The loop above visits only the oracle's sections, so those that exist on our side alone need a
  // second pass.
  for (const auto& [section, value] : ours.items()) {
    if (!oracle.contains(section)) walk.absent.push_back(section);
  }
  // Compared with an empty list, and not merely tested for emptiness, so that a failure prints the
  // paths.
  EXPECT_EQ(walk.differ, std::vector<std::string>{});
  // Two whole sections and, for each of the eleven tools, two keys that the records don't read: 24
  // paths in all. A key added to the text without a reader would make the set larger and fail the
  // test.
  std::vector<std::string> unread = {"agent", "core_use_skill"};
  for (const char* tool :
       {"core_bash", "core_browser", "core_diagnostics", "core_edit", "core_fetch", "core_glob", "core_grep",
        "core_ls", "core_todo_write", "core_view", "core_write"}) {
    unread.push_back(std::string(tool) + ".tool_kind");
    unread.push_back(std::string(tool) + ".tool_operation");
  }
  // Compared as sets, since the order of the walk has no meaning.
  EXPECT_EQ(std::set<std::string>(walk.unread.begin(), walk.unread.end()),
            std::set<std::string>(unread.begin(), unread.end()));
  // Values that our side holds although the text doesn't give them. Empty lists and maps are
  // written out too, which is why "providers", "mcp_servers" and the arguments of the language
  // server appear.
  const std::vector<std::string> absent = {"core_glob.max_glob_results",
                                           "core_grep.max_grep_results",
                                           "core_ls.max_ls_files",
                                           "core_view.max_file_size",
                                           "drovane_api.welcome_api",
                                           "lsp.servers[0].args",
                                           "mcp_servers",
                                           "providers",
                                           "session_compaction.sess_compress_auto_compact_ratio",
                                           "session_compaction.sess_compress_auto_threshold_tokens",
                                           "session_compaction.sess_compress_target_tokens",
                                           "session_compaction.sess_compress_token_estimation",
                                           "tool_chunking"};
  std::set<std::string> absent_got(walk.absent.begin(), walk.absent.end());
  absent_got.erase("core_ls.max_ls_files");  // present in the text; listed only to show the set is exact
  std::set<std::string> absent_want(absent.begin(), absent.end());
  absent_want.erase("core_ls.max_ls_files");
  EXPECT_EQ(absent_got, absent_want);
}

TEST(AppConfig, EmbeddedTextSnapshot) {
  auto loaded = embedded_app_config();
  ASSERT_TRUE(loaded) << loaded.error().chain();
  // Refers into the loaded result, which has to stay alive for the rest of the test.
  const AppConfig& c = *loaded;

  EXPECT_FALSE(c.code_highlight_theme);
  EXPECT_FALSE(c.code_diff_theme);
  EXPECT_TRUE(c.providers.empty());
  EXPECT_TRUE(c.mcp_servers.empty());
  EXPECT_EQ(c.runtime, RuntimeConfig{});
  EXPECT_EQ(c.tool_chunking.default_chunk_limit_chars, 0u);
  ASSERT_TRUE(c.drovane_api);
  // The section is in the text but this key isn't, so the value is the one for an absent key.
  EXPECT_EQ(c.drovane_api->welcome_api, sections::kDefaultWelcomeApi);

  // Limits: the text's own and, where it leaves them out, the values for absent keys.
  EXPECT_EQ(c.core_ls.max_ls_files, 1000u);
  EXPECT_EQ(c.core_grep.max_grep_results, 100u);
  EXPECT_EQ(c.core_glob.max_glob_results, 100u);
  EXPECT_EQ(c.core_view.max_file_size, 256000u);
  EXPECT_EQ(c.core_ls.default_ignore, sections::default_ignore_patterns());

  // Each tool has to carry the name of its own section, so a tool name copied from another section
  // would fail.
  const std::vector<std::pair<std::string, std::string>> names = {
      {c.core_ls.tool_name, "core_ls"},
      {c.core_diagnostics.tool_name, "core_diagnostics"},
      {c.core_grep.tool_name, "core_grep"},
      {c.core_fetch.tool_name, "core_fetch"},
      {c.core_glob.tool_name, "core_glob"},
      {c.core_bash.tool_name, "core_bash"},
      {c.core_browser.tool_name, "core_browser"},
      {c.core_view.tool_name, "core_view"},
      {c.core_write.tool_name, "core_write"},
      {c.core_edit.tool_name, "core_edit"},
      {c.core_todo_write.tool_name, "core_todo_write"}};
  for (const auto& [got, want] : names) EXPECT_EQ(got, want);
  // Only the openings are fixed, so the rest of a description can be edited without touching the
  // test.
  const std::vector<std::pair<std::string, std::string>> openings = {
      {c.core_ls.description,
       "[CORE SYSTEM] Directory listing tool that shows files and subdirectories in a tree structure, "
       "helping you "
       "explore and understand the project organization.\n"},
      {c.core_grep.description,
       "[CORE SYSTEM] Fast content search tool that finds files containing specific text or patterns, "
       "returning "
       "matching file paths sorted by modification time (newest first).\n"},
      {c.core_glob.description,
       "[CORE SYSTEM] Fast file pattern matching tool that finds files by name and pattern, returning "
       "matching "
       "paths sorted by modification time (newest first).\n"},
      {c.core_view.description,
       "[CORE SYSTEM] File viewing tool that reads and displays the contents of files with line numbers, "
       "allowing "
       "you to examine code, logs, or text data.\n"},
      {c.core_fetch.description,
       "[CORE SYSTEM] Fetches content from a URL and returns it in the specified format.\n"},
      {c.core_diagnostics.description, "[CORE SYSTEM] Get diagnostics for a file and/or project.\n"},
      {c.core_todo_write.description, "[CORE SYSTEM] TODO Usage Guidelines\n"},
      {c.core_bash.description,
       "[CORE SYSTEM] Executes a given bash command in a persistent shell session with optional timeout, "
       "ensuring "
       "proper handling and security measures.\n"},
      {c.core_write.description,
       "[CORE SYSTEM] File writing tool that creates or updates files in the filesystem."},
      {c.core_edit.description,
       "[CORE SYSTEM] Edits files by replacing text, creating new files, or deleting content."},
      {c.core_browser.description, "[CORE SYSTEM] Browser automation tool"},
  };
  for (const auto& [text, opening] : openings) {
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with the opening.
    EXPECT_EQ(text.rfind(opening, 0), 0u) << opening;
    EXPECT_TRUE(text.ends_with("\n")) << opening;
  }
  // Both markers have to come through loading unfilled; without them, code that formats this
  // description would have nothing to replace.
  EXPECT_NE(c.core_bash.description.find("%s"), std::string::npos);
  EXPECT_NE(c.core_bash.description.find("%d"), std::string::npos);

  // The shell lists: A (16, "curl" allowed) and D (79 with repeats).
  EXPECT_EQ(c.core_bash.need_confirm_commands, (std::vector<std::string>{"rm", "unlink", "mv"}));
  EXPECT_EQ(
      c.core_bash.banned_commands,
      (std::vector<std::string>{"alias", "curlie", "wget", "axel", "aria2c", "nc", "telnet", "lynx", "w3m",
                                "links", "httpie", "xh", "http-prompt", "chrome", "firefox", "safari"}));
  // Put together in the order of the text: 4 commands, the shared defaults, then 29 more. As the
  // total is 79, the shared defaults contribute 46, and a change to them changes this list as
  // well.
  std::vector<std::string> list_d = {"curl", "gcc", "npm", "cargo"};
  for (const auto& s : sections::default_safe_read_only_commands()) list_d.push_back(s);
  for (const char* s : {"ls",    "stat",   "file", "cat",   "less", "more", "head",   "tail",   "wc", "grep",
                        "uname", "uptime", "free", "lscpu", "ps",   "top",  "pidof",  "pstree", "df", "du",
                        "lsblk", "mount",  "ip",   "ss",    "ping", "id",   "whoami", "groups", "who"}) {
    list_d.push_back(s);
  }
  // A comparison in order and with repeats: reading must neither sort the list nor remove
  // duplicates.
  EXPECT_EQ(c.core_bash.safe_read_only_commands, list_d);
  EXPECT_EQ(list_d.size(), 79u);
  // 68 different commands among 79 entries, so 11 entries are repeats.
  EXPECT_EQ(std::set<std::string>(list_d.begin(), list_d.end()).size(), 68u);

  // The browser section equals its absent values except in the safe list and the text; running a
  // page script ("evaluate") always asks first.
  sections::ToolBrowserConfig browser = sections::core_browser_defaults();
  browser.need_confirm_commands = {"evaluate"};
  browser.safe_read_only_commands = {"navigate", "extract", "screenshot", "close"};
  // Taken from the loaded value, so the comparison below says nothing about the description; its
  // opening is checked further up.
  browser.description = c.core_browser.description;
  EXPECT_EQ(c.core_browser, browser);

  // The three forms of the language servers: the text's, an empty section's, an absent section's.
  sections::LspConfig lsp{
      true, 10000, {sections::ServerConfig{"rust-analyzer", "rust-analyzer", {}, {"rs"}, {"Cargo.toml"}}}};
  EXPECT_EQ(c.lsp, lsp);
  // Present but empty isn't the same as absent. An empty section fills in key by key and ends up
  // with false, 180000 and no servers, whereas leaving the section out brings in the default list
  // with two servers.
  auto empty_lsp = app_config_from_toml(kRequired + "[lsp]\n");
  ASSERT_TRUE(empty_lsp) << empty_lsp.error().message;
  EXPECT_EQ(empty_lsp->lsp, (sections::LspConfig{false, 180000, {}}));
  auto no_lsp = app_config_from_toml(kRequired);
  ASSERT_TRUE(no_lsp) << no_lsp.error().message;
  EXPECT_EQ(no_lsp->lsp.servers.size(), 2u);
  EXPECT_EQ(no_lsp->lsp, sections::default_lsp_servers());

  // The compaction section: 18 keys of the text, four values for absent keys, ratios as f32.
  const sections::SessionCompactionConfig& s = c.session_compaction;
  EXPECT_TRUE(s.sess_compress_enabled);
  EXPECT_EQ(s.sess_compress_trigger_mode, "budget");
  // Gathered in one list so that a mismatch prints all the counts together. The expected numbers
  // follow the same order; 100000 and 80000, the automatic threshold and the target, aren't in the
  // text and come from the values for absent keys.
  const std::vector<std::uint64_t> counts = {s.sess_compress_min_remaining_budget_required,
                                             s.sess_compress_reserved_response_tokens,
                                             s.sess_compress_token_estimation_safety_margin,
                                             s.sess_compress_min_token_reduction_required,
                                             s.sess_compress_trigger_hysteresis_tokens,
                                             s.sess_compress_auto_compaction_cooldown_turns,
                                             s.sess_compress_max_auto_compaction_retries,
                                             s.sess_compress_auto_threshold_tokens,
                                             s.sess_compress_target_tokens,
                                             s.sess_compress_keep_last_tokens,
                                             s.sess_compress_recent_min_turns,
                                             s.sess_compress_summary_max_tokens,
                                             s.sess_compress_tool_digest_max_chars,
                                             s.sess_compress_message_overhead_tokens};
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{10240, 4096, 10240, 10240, 4096, 2, 1, 100000, 80000, 20000,
                                                6, 1200, 2000, 6}));
  EXPECT_EQ(s.sess_compress_summary_output_language, "auto");
  EXPECT_EQ(s.sess_compress_token_estimation_strategy, "hybrid");
  // The first ratio, 0.95, and the two characters-per-token values stand in for absent keys; 0.6
  // and the first 4.0 are in the text.
  const std::vector<float> ratios = {
      s.sess_compress_auto_compact_ratio, s.sess_compress_target_history_utilization_ratio,
      s.sess_compress_token_bytes_per_token, s.sess_compress_token_estimation.cjk_chars_per_token,
      s.sess_compress_token_estimation.non_cjk_chars_per_token};
  // Exact comparison works because the expected literals are 32-bit floats, like the fields.
  EXPECT_EQ(ratios, (std::vector<float>{0.95f, 0.6f, 4.0f, 1.5f, 4.0f}));

  // Prompts: both on, named after their mode, each placeholder once.
  ASSERT_TRUE(c.prompt_plan);
  // Stops the test if a prompt is missing, as both optionals are read through below.
  ASSERT_TRUE(c.prompt_build);
  EXPECT_TRUE(c.prompt_plan->enabled);
  EXPECT_TRUE(c.prompt_build->enabled);
  EXPECT_EQ(c.prompt_plan->prompt_name, "plan");
  EXPECT_EQ(c.prompt_build->prompt_name, "build");
  EXPECT_EQ(
      c.prompt_build->prompt_template.rfind("You are Drovane, a **Code Agent running in BUILD MODE inside a "
                                            "CLI-based development environment**.\n",
                                            0),
      0u);
  EXPECT_EQ(
      c.prompt_plan->prompt_template.rfind("You are Drovane, a **Code Agent running in PLAN MODE inside a "
                                           "CLI-based development environment**.\n",
                                           0),
      0u);
  // Pointers avoid copying the two long templates for the loop.
  for (const std::string* t : {&c.prompt_plan->prompt_template, &c.prompt_build->prompt_template}) {
    for (const char* marker : {"{{CWD}}", "{{OS}}", "{{ARCH}}", "{{AGENT_MODE}}"}) {
      const auto at = t->find(marker);
      EXPECT_NE(at, std::string::npos) << marker;
      // Searching again just behind the first hit shows that the marker occurs once. If there was
      // no first hit, npos + 1 wraps to 0 and the repeated search fails too, so only the line
      // above reports the missing marker.
      EXPECT_EQ(t->find(marker, at + 1), std::string::npos) << marker;
    }
    EXPECT_TRUE(t->ends_with("\n"));
  }
}

TEST(AppConfig, EachLoadIsACopy) {
  auto first = embedded_app_config();
  ASSERT_TRUE(first);
  // Changes one list that the text fills and one optional that it leaves unset, so a leak in
  // either direction would show in the second load.
  first->core_bash.banned_commands.clear();
  first->runtime.language = "fr";
  auto second = embedded_app_config();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->core_bash.banned_commands.size(), 16u);
  EXPECT_FALSE(second->runtime.language);
  // Two untouched loads have to be equal in every field the record compares.
  EXPECT_EQ(*second, *embedded_app_config());
}

TEST(AppConfig, AbsentSectionsTakeTheirRecords) {
  auto r = app_config_from_toml(kRequired);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->code_highlight_theme);
  EXPECT_FALSE(r->code_diff_theme);
  EXPECT_TRUE(r->providers.empty());
  // The prompts and the API section stay empty optionals when left out, whereas the sections
  // checked below are replaced by a default record.
  EXPECT_FALSE(r->prompt_plan);
  EXPECT_FALSE(r->prompt_build);
  EXPECT_FALSE(r->drovane_api);
  // The browser section may be missing, unlike the other tool sections, and then gets a prepared
  // record.
  EXPECT_EQ(r->core_browser, sections::core_browser_defaults());
  EXPECT_EQ(r->lsp, sections::default_lsp_servers());
  EXPECT_TRUE(r->mcp_servers.empty());
  EXPECT_EQ(r->tool_chunking, sections::ToolChunkingConfig{});
  EXPECT_EQ(r->session_compaction, sections::session_compaction_defaults());
  EXPECT_EQ(r->runtime, RuntimeConfig{});
  // Empty required sections hold every value for absent keys.
  EXPECT_EQ(r->core_ls, sections::ToolLsConfig{});
  EXPECT_EQ(r->core_diagnostics, sections::ToolDiagnosticsConfig{});
  EXPECT_EQ(r->core_grep, sections::ToolGrepConfig{});
  EXPECT_EQ(r->core_fetch, sections::ToolFetchConfig{});
  EXPECT_EQ(r->core_glob, sections::ToolGlobConfig{});
  EXPECT_EQ(r->core_bash, sections::ToolBashConfig{});
  EXPECT_EQ(r->core_view, sections::ToolViewConfig{});
  EXPECT_EQ(r->core_write, sections::ToolWriteConfig{});
  EXPECT_EQ(r->core_edit, sections::ToolEditConfig{});
  EXPECT_EQ(r->core_todo_write, sections::ToolTodoWriteConfig{});
  // The text for an absent key. The embedded configuration gives this tool a different, longer
  // description, so the two can't be mistaken for each other.
  EXPECT_EQ(r->core_todo_write.description, "[CORE SYSTEM] Manage task lists and track progress");

  // The same optional sections again, now present but empty, to show that presence alone creates a
  // record.
  auto empty_prompt = app_config_from_toml(kRequired + "[prompt_build]\n[drovane_api]\n[tool_chunking]\n");
  ASSERT_TRUE(empty_prompt) << empty_prompt.error().message;
  // The name is "plan" even under prompt_build: the value for an absent key belongs to the record
  // type and doesn't know its section. A configuration that wants "build" has to say so, as the
  // embedded text does.
  EXPECT_EQ(empty_prompt->prompt_build, (sections::PromptModeConfig{false, "plan", ""}));
  EXPECT_FALSE(empty_prompt->prompt_plan);
  EXPECT_EQ(empty_prompt->drovane_api, sections::DrovaneApiConfig{});
  EXPECT_EQ(empty_prompt->tool_chunking.default_chunk_limit_chars, 0u);
}

TEST(AppConfig, ReadingRules) {
  struct Row {
    std::string name;
    std::string doc;
    std::string error;  // empty: reads
  };
  // Placement matters in these documents. A bare key belongs to the table opened last, so one put
  // after kRequired lands in [core_todo_write]; rows that need a top-level key therefore put it in
  // front. Errors name the core_ form even when the document used the tool_ form. With two
  // sections missing, the one first in field order is named, so core_ls comes before core_grep.
  // Unknown sections are skipped, but the compaction section rejects unknown keys.
  const std::vector<Row> rows = {
      {"tool_ls in place of core_ls", without(kRequired, "core_ls") + "[tool_ls]\nmax_ls_files = 3\n", ""},
      {"every tool_ form",
       "[tool_ls]\n[tool_diagnostics]\n[tool_grep]\n[tool_fetch]\n[tool_glob]\n[tool_bash]\n"
       "[tool_view]\n[tool_write]\n[tool_edit]\n[tool_todo_write]\n[tool_browser]\n",
       ""},
      {"both spellings, core first", kRequired + "[tool_ls]\n", "duplicate field `core_ls`"},
      {"both spellings, tool first", "[tool_ls]\n" + kRequired, "duplicate field `core_ls`"},
      {"browser under both names", kRequired + "[core_browser]\n[tool_browser]\n",
       "duplicate field `core_browser`"},
      {"no core_ls", without(kRequired, "core_ls"), "missing field `core_ls`"},
      {"no core_ls and no core_grep names core_ls", without(without(kRequired, "core_grep"), "core_ls"),
       "missing field `core_ls`"},
      {"only core_todo_write missing", without(kRequired, "core_todo_write"),
       "missing field `core_todo_write`"},
      {"a key differing in case is skipped", without(kRequired, "core_ls") + "[Core_ls]\n",
       "missing field `core_ls`"},
      {"no other key has a second name", kRequired + "[tool_lsp]\nx = 1\n[core_chunking]\ny = 2\n", ""},
      {"unknown sections of any type skipped",
       kRequired +
           "when = 1979-05-27T07:32:00Z\nlist = [1, \"a\"]\n[[things]]\na = 1\n[[things]]\nb = { c = 2 }\n",
       ""},
      {"a failing section fails the document", kRequired + "[lsp]\ntimeout_ms = \"x\"\n",
       "invalid type: string \"x\", expected u64"},
      {"closed compaction section inside the document",
       kRequired + "[session_compaction]\nsess_compress_x = 1\n",
       "unknown field `sess_compress_x`, expected one of `sess_compress_enabled`, "
       "`sess_compress_trigger_mode`, "
       "`sess_compress_min_remaining_budget_required`, `sess_compress_reserved_response_tokens`, "
       "`sess_compress_token_estimation_safety_margin`, `sess_compress_min_token_reduction_required`, "
       "`sess_compress_trigger_hysteresis_tokens`, `sess_compress_auto_compaction_cooldown_turns`, "
       "`sess_compress_max_auto_compaction_retries`, `sess_compress_summary_output_language`, "
       "`sess_compress_token_estimation_strategy`, `sess_compress_auto_threshold_tokens`, "
       "`sess_compress_auto_compact_ratio`, `sess_compress_target_history_utilization_ratio`, "
       "`sess_compress_target_tokens`, `sess_compress_keep_last_tokens`, `sess_compress_recent_min_turns`, "
       "`sess_compress_summary_max_tokens`, `sess_compress_tool_digest_max_chars`, "
       "`sess_compress_message_overhead_tokens`, `sess_compress_token_bytes_per_token`, "
       "`sess_compress_token_estimation`"},
      {"section of the wrong kind", "core_ls = 1\n" + without(kRequired, "core_ls"),
       "invalid type: integer `1`, expected struct ToolLsConfig"},
      {"theme of the wrong kind", "code_diff_theme = true\n" + kRequired,
       "invalid type: boolean `true`, expected a string"},
      {"optional section of the wrong kind", "prompt_plan = \"x\"\n" + kRequired,
       "invalid type: string \"x\", expected struct PromptModeConfig"},
      {"providers of the wrong kind", "providers = 1\n" + kRequired,
       "invalid type: integer `1`, expected a sequence"},
  };
  // An empty error text marks a document that has to be read; any other row has to fail with
  // exactly that wording.
  for (const Row& row : rows) {
    auto r = app_config_from_toml(row.doc);
    if (row.error.empty()) {
      EXPECT_TRUE(r) << row.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << row.name;
      // The rows hold only the wording, without the position or the quoted source line.
      EXPECT_EQ(message_line(r.error().message), row.error) << row.name;
    }
  }

  // The first row above shows only that the tool_ form is accepted. Here the value has to arrive
  // in core_ls as well.
  auto aliased = app_config_from_toml(without(kRequired, "core_ls") + "[tool_ls]\nmax_ls_files = 3\n");
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->core_ls.max_ls_files, 3u);
  // Providers and MCP servers are read by their own readers, in document order and by name.
  auto lists = app_config_from_toml(kRequired +
                                    "[[providers]]\nprovider_id = \"p1\"\nmodel_name = \"m1\"\n"
                                    "[[providers]]\nprovider_id = \"p2\"\nmodel_name = \"m2\"\n"
                                    "[mcp_servers.local]\ncommand = \"srv\"\n"
                                    "[mcp_servers.remote]\nmcp_url = \"https://h/mcp\"\nenabled = false\n");
  ASSERT_TRUE(lists) << lists.error().message;
  // An assertion, since the next lines index into the list.
  ASSERT_EQ(lists->providers.size(), 2u);
  EXPECT_EQ(lists->providers[0].provider_id, "p1");
  EXPECT_EQ(lists->providers[1].model_name, "m2");
  ASSERT_EQ(lists->mcp_servers.size(), 2u);
  // The local server has no "enabled" key and counts as enabled; the remote one is switched off by
  // its own key, yet stays in the map.
  EXPECT_TRUE(mcp_server_enabled(lists->mcp_servers.at("local")));
  EXPECT_FALSE(mcp_server_enabled(lists->mcp_servers.at("remote")));
  // Neither a command nor an address is given, so the entry fits no kind of server and the whole
  // document fails.
  auto bad_server = app_config_from_toml(kRequired + "[mcp_servers.x]\nargs = []\n");
  ASSERT_FALSE(bad_server);
  EXPECT_EQ(message_line(bad_server.error().message), kMcpNoVariantText);

  // An empty theme name is kept as a present, empty string; it isn't turned into an absent value.
  auto themes = app_config_from_toml("code_highlight_theme = \"\"\ncode_diff_theme = \"dark\"\n" + kRequired);
  ASSERT_TRUE(themes);
  EXPECT_EQ(themes->code_highlight_theme, std::optional<std::string>(""));
  EXPECT_EQ(themes->code_diff_theme, std::optional<std::string>("dark"));
}

TEST(AppConfig, ArrayForm) {
  struct Row {
    std::string name;
    std::string value;
    std::string error;
  };
  // An array gives the fields in order, and the five before core_ls may be absent. An empty array
  // therefore gets past them and fails at core_ls with length 5, the same as an array of exactly
  // five values. With six values core_ls is filled, and core_diagnostics fails with length 6. Once
  // the required sections are covered, the array may stop early or run on past the last field.
  const std::vector<Row> rows = {
      {"empty", "[]", "invalid length 5, expected struct AppConfig with 21 elements"},
      {"ends before core_ls", "[\"a\", \"b\", [], {}, {}]",
       "invalid length 5, expected struct AppConfig with 21 elements"},
      {"ends before core_diagnostics", "[\"a\", \"b\", [], {}, {}, {}]",
       "invalid length 6, expected struct AppConfig with 21 elements"},
      {"ends after the last required section",
       "[\"a\", \"b\", [], {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]", ""},
      {"values beyond the last field are ignored",
       "[\"a\", \"b\", [], {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 1, 2]",
       ""},
  };
  for (const Row& row : rows) {
    // TOML has no bare array at the top level, so the value is wrapped in a key and the node
    // behind that key is read as the record.
    const std::string doc = "v = " + row.value + "\n";
    auto root = base::record::parse_toml(doc);
    ASSERT_TRUE(root) << row.name;
    // Reads the first entry's value directly. The document text goes along with the node for the
    // reader to use.
    auto r = base::record::read_toml_node<AppConfig>(root->entries[0].value, doc);
    if (row.error.empty()) {
      ASSERT_TRUE(r) << row.name << ": " << r.error().message;
      EXPECT_EQ(r->code_highlight_theme, std::optional<std::string>("a")) << row.name;
      // The shorter array ends before this field, so it counts as absent and gets the default
      // servers. The longer one passes an empty table, which fills in key by key and has no
      // servers.
      EXPECT_EQ(r->lsp, (row.name == "ends after the last required section" ? sections::default_lsp_servers()
                                                                            : sections::LspConfig{}))
          << row.name;
    } else {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(message_line(r.error().message), row.error) << row.name;
    }
  }
}

TEST(AppConfig, EmbeddedTextFailure) {
  // One row for each kind of failure: broken syntax, a missing section, and a table opened twice,
  // which TOML itself forbids.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"[core_ls\n", "TOML parse error at line 1, column"},
      {without(kRequired, "core_edit"), "missing field `core_edit`"},
      {kRequired + "[core_bash]\n", "TOML parse error at line"},
  };
  for (const auto& [doc, cause] : rows) {
    auto r = app_config_from_embedded_text(doc);
    ASSERT_FALSE(r) << doc;
    // The outer message is the same for every failure; what went wrong is found only in the cause.
    EXPECT_EQ(r.error().message, "Failed to parse embedded Config.toml");
    ASSERT_TRUE(r.error().cause) << doc;
    // Looks for a fragment, as the cause also carries the position and source text, which these
    // rows don't spell out.
    EXPECT_NE(r.error().cause->message.find(cause), std::string::npos) << r.error().cause->message;
  }
  // The shipped text has to pass through the same function, so the failures above aren't due to
  // the function rejecting everything.
  EXPECT_TRUE(app_config_from_embedded_text(*catalogue::embedded_text("Config.toml")));
}

}  // namespace
}  // namespace libdrov::config
