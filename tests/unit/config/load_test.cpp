/*
 * Exercises loading, the setters and the saving of runtime settings on real files, each scenario
 * in a forked child so that its variables, home directory and redirected standard error do not
 * leak into other tests. A child calls prepare, runs the code and returns a text through a pipe;
 * the parent compares that text with the expected one. Trouble inside a child is therefore
 * reported as extra words in the text and not by an assertion. The last tests let threads and
 * processes compete for one runtime file, to check that no update is lost and no lock or temporary
 * file remains.
 */
#include "config/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "base/record/writer.h"
#include "support/flock_holder.h"
#include "unit/config/files_test_support.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::finish_child;
using testing::in_child;
using testing::read_file;
using testing::start_child;
using testing::temporary_files;
using testing::write_file;

// prepare unsets these before it applies a case's own values, so that a key or path set in the
// shell running the tests cannot add a provider or redirect a file. A variable that loading reads
// but this list lacks would make the results depend on the machine.
constexpr const char* kVariables[] = {"ANTHROPIC_AUTH_TOKEN",
                                      "ANTHROPIC_BASE_URL",
                                      "ANTHROPIC_MODEL",
                                      "OPENAI_API_KEY",
                                      "OPENAI_BASE_URL",
                                      "OPENAI_MODEL",
                                      "GEMINI_API_KEY",
                                      "GOOGLE_GEMINI_BASE_URL",
                                      "GEMINI_MODEL",
                                      "OPENROUTER_API_KEY",
                                      "OPENROUTER_BASE_URL",
                                      "OPENROUTER_MODEL",
                                      "DROVANE_MODEL",
                                      "DROVANE_CONFIG_FILE",
                                      "DROVANE_CONFIG_DIR",
                                      "DROVANE_RUNTIME_CONFIG_FILE",
                                      "DROVANE_RUNTIME_CONFIG_DIR"};

// A fresh home with the given files and variables, in the current (child) process.
fs::path prepare(const std::string& name, const std::map<std::string, std::string>& env,
                 const std::optional<std::string>& user_file,
                 const std::optional<std::string>& runtime_file) {
  for (const char* v : kVariables) ::unsetenv(v);
  // remove_all clears what an earlier run left under the same name; a leftover runtime file would
  // turn a case without stored settings into one with them.
  const fs::path home = fs::current_path() / ("home-" + name);
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  // Comes after the clearing loop, since a case may set the very names that loop unsets.
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  // A null optional leaves the file absent, while an empty string creates a file of zero bytes.
  // The table relies on the difference: the "nothing" row ends without a runtime file, the "empty
  // runtime file" row keeps its empty one.
  if (user_file) write_file(home / ".drov" / "drovane.json", *user_file);
  if (runtime_file) write_file(home / ".drov" / "drovane-runtime.json", *runtime_file);
  return home;
}

// Flattens a configuration into text that can be compared: a line for each provider in list order,
// then the server names, then the runtime settings as compact JSON. Empty fields show as adjacent
// bars, so "p1|gpt-4o|GPT-4o||k1||||128000/128000/16400" has no base URL, brand, description or
// protocol. Order is part of the result, so a changed provider order fails the comparison.
std::string describe(const AppConfig& config) {
  std::string out;
  for (const auto& e : config.providers) {
    out += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}/{}/{}\n", e.provider_id, e.model_id, e.model_name,
                       e.base_url, e.api_key, e.provider_brand, e.provider_desc, e.provider_protocol,
                       e.context_window, e.input_max_tokens, e.output_max_tokens);
  }
  for (const auto& [name, server] : config.mcp_servers) out += "mcp " + name + "\n";
  // Settings that are not set are left out of this JSON, so "runtime {}" means that none is set.
  out += "runtime " + base::json::write(base::record::write_value(config.runtime)) + "\n";
  return out;
}

// The first four members are the input of one load, the last three what must come out of it. The
// table fills them by position, so a new member has to go where the rows expect it.
struct Case {
  std::string name;
  std::map<std::string, std::string> env;
  std::optional<std::string> user_file, runtime_file;
  std::string config;                      // describe() of the loaded configuration
  std::optional<std::string> runtime_out;  // the runtime file's bytes afterwards
  std::string warning;                     // what loading wrote to standard error
};

// Loads once in a child process and reports the configuration, the runtime file and stderr.
std::string run_case(const Case& c) {
  return in_child([&]() -> std::string {
    // Case names hold blanks and punctuation, so the directory is named by the hash of the name.
    // std::hash is only sure to repeat its values within one run of a program; that is enough
    // here, because the parent computes the same hash and the child is its fork.
    const fs::path home =
        prepare(fmt::format("{}", std::hash<std::string>{}(c.name)), c.env, c.user_file, c.runtime_file);
    const fs::path err = home / "stderr.txt";
    // Replacing descriptor 2 itself catches warnings however they are written to standard error,
    // through a C++ stream or a direct write.
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    auto config = load_app_config();
    // No row expects a text starting with "error", so a failed load appears as a mismatch that
    // carries its chain of messages.
    std::string out = config ? describe(*config) : "error " + config.error().chain() + "\n";
    // Read after the load, so the bytes show whether loading rewrote the file.
    const auto file = read_file(home / ".drov" / "drovane-runtime.json");
    out += "file " + (file ? *file : std::string("(none)")) + "\n";
    out += "stderr " + read_file(err).value_or("") + "\n";
    // When nothing created .drov, temporary_files gets an error code instead of an exception and
    // returns an empty list, so the count is still 0.
    out += "tmp " + std::to_string(temporary_files(home / ".drov").size());
    return out;
  });
}

// Builds the text run_case must return for a row. The warning holds "{home}" because the real path
// depends on the current directory; only its first occurrence is replaced. The text ends in a
// fixed "tmp 0", since no row may leave a temporary file.
std::string expected_of(const Case& c, const std::string& home_name) {
  std::string warning = c.warning;
  const std::string marker = "{home}";
  if (auto at = warning.find(marker); at != std::string::npos) warning.replace(at, marker.size(), home_name);
  // c.config must end in a newline, because "file " follows it directly.
  return c.config + "file " + c.runtime_out.value_or("(none)") + "\nstderr " + warning + "\ntmp 0";
}

// The entry that a key of "sk-a" in ANTHROPIC_AUTH_TOKEN gives by itself; name, address, model and
// limits are filled in by loading.
const char* kAnthropic =
    "anthropic-env|claude-opus-4-6|claude-opus-4-6|https://api.anthropic.com|sk-a|Anthropic Claude (Env)|"
    "Anthropic Claude via Environment Variable|Anthropic|204800/204800/131072\n";
// The runtime file after loading has stored this selection: indented by two spaces, with no
// newline at the end. Loading writes it only when the stored pair has to change and the existing
// file reads as settings. Blank, malformed or wrongly typed files keep their bytes, even though
// the selection is still settled in memory.
const char* kAnthropicSelected =
    "{\n  \"default_provider_id\": \"anthropic-env\",\n  \"default_model_id\": \"claude-opus-4-6\"\n}";
// The same selection as describe prints it. A row that pairs this with an untouched file shows
// that memory and disk may differ.
const char* kAnthropicRuntime =
    "runtime {\"default_provider_id\":\"anthropic-env\",\"default_model_id\":\"claude-opus-4-6\"}\n";

// Entries made from variables come before the user's, in the order anthropic, openai, gemini,
// openrouter, whatever the order in a row. A stored default that matches an entry is kept;
// otherwise the first entry that has a model is chosen. The id stored for it is the entry's
// model_id or, where that is empty, its model name in lower case: "My-Local-Model" is stored as
// "my-local-model". An entry with neither is passed over, as when DROVANE_MODEL is "openai-env:"
// and p1 becomes the default.
TEST(LoadAppConfig, EffectiveConfigurationTable) {
  const std::string p1 = R"({"provider_id":"p1","model_id":"gpt-4o","model_name":"GPT-4o","api_key":"k1"})";
  // The JSON above gives no limits, so 128000/128000/16400 are filled in for the model gpt-4o.
  // Entries with a model that is not known show 131072/131072/65536 instead, as "mine-ENV" does
  // below.
  const std::string p1_line =
      "p1|gpt-4o|GPT-4o||k1|||"
      "|128000/128000/16400\n";
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt, std::nullopt, "runtime {}\n", std::nullopt, ""},
      {"anthropic key only",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       std::nullopt,
       std::string(kAnthropic) + kAnthropicRuntime,
       kAnthropicSelected,
       ""},
      {"key kept as set, base url and model from variables",
       {{"OPENAI_API_KEY", " sk-o "},
        {"OPENAI_BASE_URL", " http://127.0.0.1:1/v1 "},
        {"OPENAI_MODEL", "gpt-4o"}},
       std::nullopt,
       std::nullopt,
       "openai-env|gpt-4o|gpt-4o| http://127.0.0.1:1/v1 | sk-o |OpenAI (Env)|OpenAI via Environment "
       "Variable|OpenAI|"
       "128000/128000/16400\n"
       "runtime {\"default_provider_id\":\"openai-env\",\"default_model_id\":\"gpt-4o\"}\n",
       "{\n  \"default_provider_id\": \"openai-env\",\n  \"default_model_id\": \"gpt-4o\"\n}",
       ""},
      {"blank model variable falls back on the preset",
       {{"GEMINI_API_KEY", "g"}, {"GEMINI_MODEL", "  "}, {"GOOGLE_GEMINI_BASE_URL", "http://g/"}},
       std::nullopt,
       std::nullopt,
       "gemini-env|gemini-3-pro|gemini-3-pro|http://g/|g|Google Gemini (Env)|Google Gemini via Environment "
       "Variable|Gemini|1048576/1048576/65536\n"
       "runtime {\"default_provider_id\":\"gemini-env\",\"default_model_id\":\"gemini-3-pro\"}\n",
       "{\n  \"default_provider_id\": \"gemini-env\",\n  \"default_model_id\": \"gemini-3-pro\"\n}",
       ""},
      {"model outside the catalogue",
       {{"OPENROUTER_API_KEY", "o"}},
       std::nullopt,
       std::nullopt,
       "openrouter-env||anthropic/claude-3.5-sonnet|https://openrouter.ai/api/v1|o|OpenRouter "
       "(Env)|OpenRouter via "
       "Environment Variable|OpenAICompatible|131072/131072/65536\n"
       "runtime "
       "{\"default_provider_id\":\"openrouter-env\",\"default_model_id\":\"anthropic/claude-3.5-sonnet\"}\n",
       "{\n  \"default_provider_id\": \"openrouter-env\",\n  \"default_model_id\": "
       "\"anthropic/claude-3.5-sonnet\"\n}",
       ""},
      {"every provider in table order",
       {{"OPENROUTER_API_KEY", "o"},
        {"GEMINI_API_KEY", "g"},
        {"OPENAI_API_KEY", "k"},
        {"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       std::nullopt,
       std::string(kAnthropic) +
           "openai-env|gpt-5.2|gpt-5.2|https://api.openai.com/v1|k|OpenAI (Env)|OpenAI via Environment "
           "Variable|OpenAI|400000/400000/128000\n"
           "gemini-env|gemini-3-pro|gemini-3-pro|https://generativelanguage.googleapis.com/v1beta|g|Google "
           "Gemini "
           "(Env)|Google Gemini via Environment Variable|Gemini|1048576/1048576/65536\n"
           "openrouter-env||anthropic/claude-3.5-sonnet|https://openrouter.ai/api/v1|o|OpenRouter "
           "(Env)|OpenRouter "
           "via Environment Variable|OpenAICompatible|131072/131072/65536\n" +
           kAnthropicRuntime,
       kAnthropicSelected,
       ""},
      {"base url and model variables of anthropic and openrouter",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"},
        {"ANTHROPIC_BASE_URL", "http://a/"},
        {"ANTHROPIC_MODEL", "claude-sonnet-4.5"},
        {"OPENROUTER_API_KEY", "o"},
        {"OPENROUTER_BASE_URL", "http://r/"},
        {"OPENROUTER_MODEL", "openai/gpt-5.4"}},
       std::nullopt,
       std::nullopt,
       "anthropic-env|claude-sonnet-4.5|claude-sonnet-4.5|http://a/|sk-a|Anthropic Claude (Env)|Anthropic "
       "Claude "
       "via Environment Variable|Anthropic|204800/204800/65536\n"
       "openrouter-env|gpt-5.4|openai/gpt-5.4|http://r/|o|OpenRouter (Env)|OpenRouter via Environment "
       "Variable|OpenAICompatible|1048576/1048576/131072\n"
       "runtime {\"default_provider_id\":\"anthropic-env\",\"default_model_id\":\"claude-sonnet-4.5\"}\n",
       "{\n  \"default_provider_id\": \"anthropic-env\",\n  \"default_model_id\": \"claude-sonnet-4.5\"\n}",
       ""},
      {"DROVANE_MODEL names the openai entry's model",
       {{"OPENAI_API_KEY", "k"}, {"DROVANE_MODEL", "openai-env:gpt-4o"}},
       std::nullopt,
       std::nullopt,
       "openai-env|gpt-4o|gpt-4o|https://api.openai.com/v1|k|OpenAI (Env)|OpenAI via Environment "
       "Variable|OpenAI|"
       "128000/128000/16400\n"
       "runtime {\"default_provider_id\":\"openai-env\",\"default_model_id\":\"gpt-4o\"}\n",
       "{\n  \"default_provider_id\": \"openai-env\",\n  \"default_model_id\": \"gpt-4o\"\n}",
       ""},
      {"DROVANE_MODEL for another provider changes nothing",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}, {"DROVANE_MODEL", "openai-env:gpt-4o"}},
       std::nullopt,
       std::nullopt,
       std::string(kAnthropic) + kAnthropicRuntime,
       kAnthropicSelected,
       ""},
      {"DROVANE_MODEL with an empty model: the next entry is the default",
       {{"OPENAI_API_KEY", "k"}, {"DROVANE_MODEL", "openai-env:"}},
       "{\"providers\":[" + p1 + "]}",
       std::nullopt,
       "openai-env|||https://api.openai.com/v1|k|OpenAI (Env)|OpenAI via Environment Variable|OpenAI|"
       "131072/131072/65536\n" +
           p1_line + "runtime {\"default_provider_id\":\"p1\",\"default_model_id\":\"gpt-4o\"}\n",
       "{\n  \"default_provider_id\": \"p1\",\n  \"default_model_id\": \"gpt-4o\"\n}",
       ""},
      {"blank key removes a stored env entry",
       {{"ANTHROPIC_AUTH_TOKEN", "   "}},
       R"({"providers":[{"provider_id":"anthropic-env","model_id":"x","model_name":"x"},)"
       R"({"provider_id":"mine-ENV","model_name":"y"}]})",
       std::nullopt,
       "mine-ENV||y||||||131072/131072/65536\n"
       "runtime {\"default_provider_id\":\"mine-ENV\",\"default_model_id\":\"y\"}\n",
       "{\n  \"default_provider_id\": \"mine-ENV\",\n  \"default_model_id\": \"y\"\n}",
       ""},
      {"duplicate user entries keep the first place and the last values",
       {},
       R"({"providers":[{"provider_id":" p1 ","model_id":" m1 ","model_name":"a","api_key":"first"},)"
       R"({"provider_id":"p2","model_name":"Zed-1"},{"provider_id":"p1","model_id":"m1","model_name":"b","api_key":"second"},)"
       R"({"provider_id":"p3","model_id":"m3","model_name":"  "},{"provider_id":"p2","model_name":"zed-1"}]})",
       std::nullopt,
       "p1|m1|b||second|||"
       "|131072/131072/65536\n"
       "p2||Zed-1|||||"
       "|131072/131072/65536\n"
       "p2||zed-1|||||"
       "|131072/131072/65536\n"
       "runtime {\"default_provider_id\":\"p1\",\"default_model_id\":\"m1\"}\n",
       "{\n  \"default_provider_id\": \"p1\",\n  \"default_model_id\": \"m1\"\n}",
       ""},
      {"empty provider list",
       {},
       R"({"providers":[],"mcpServers":{"fs":{"command":"npx"}}})",
       std::nullopt,
       "mcp fs\nruntime {}\n",
       std::nullopt,
       ""},
      {"broken user file is ignored whole",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       "{\"mcpServers\":{\"fs\":{\"command\":\"npx\"}},\n\"providers\":[,]}",
       std::nullopt,
       std::string(kAnthropic) + kAnthropicRuntime,
       kAnthropicSelected,
       "Warning: Failed to parse config patch at {home}/.drov/drovane.json: expected value at line 2 column "
       "14\n"},
      {"blank runtime file is never rewritten",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       " \n\t",
       std::string(kAnthropic) + kAnthropicRuntime,
       " \n\t",
       ""},
      {"malformed runtime file is never rewritten",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       "{\"language\":",
       std::string(kAnthropic) + kAnthropicRuntime,
       "{\"language\":",
       ""},
      {"wrong type in runtime file",
       {},
       std::nullopt,
       "{\"language\":1}",
       "runtime {}\n",
       "{\"language\":1}",
       ""},
      {"empty runtime file", {}, std::nullopt, "", "runtime {}\n", "", ""},
      {"stored pair naming no entry",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       R"({"language":"fr","default_provider_id":"gone","default_model_id":"m"})",
       std::string(kAnthropic) +
           "runtime {\"default_provider_id\":\"anthropic-env\",\"default_model_id\":\"claude-opus-4-6\","
           "\"language\":\"fr\"}\n",
       "{\n  \"default_provider_id\": \"anthropic-env\",\n  \"default_model_id\": \"claude-opus-4-6\",\n  "
       "\"language\": \"fr\"\n}",
       ""},
      {"stored pair matching an entry is not rewritten",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       R"({"default_model_id":"claude-opus-4-6","x":1,"default_provider_id":"anthropic-env"})",
       std::string(kAnthropic) + kAnthropicRuntime,
       R"({"default_model_id":"claude-opus-4-6","x":1,"default_provider_id":"anthropic-env"})",
       ""},
      {"stored pair with blanks is rewritten trimmed",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       R"({"default_provider_id":" anthropic-env ","default_model_id":"claude-opus-4-6\n"})",
       std::string(kAnthropic) + kAnthropicRuntime,
       kAnthropicSelected,
       ""},
      {"stored default outside the catalogue survives",
       {{"OPENROUTER_API_KEY", "o"}},
       std::nullopt,
       R"({"default_provider_id":"openrouter-env","default_model_id":"anthropic/claude-3.5-sonnet"})",
       "openrouter-env||anthropic/claude-3.5-sonnet|https://openrouter.ai/api/v1|o|OpenRouter "
       "(Env)|OpenRouter via "
       "Environment Variable|OpenAICompatible|131072/131072/65536\n"
       "runtime "
       "{\"default_provider_id\":\"openrouter-env\",\"default_model_id\":\"anthropic/claude-3.5-sonnet\"}\n",
       R"({"default_provider_id":"openrouter-env","default_model_id":"anthropic/claude-3.5-sonnet"})",
       ""},
      {"stored pair with one half",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}},
       std::nullopt,
       R"({"default_provider_id":"anthropic-env"})",
       std::string(kAnthropic) + kAnthropicRuntime,
       kAnthropicSelected,
       ""},
      {"stored pair without entries is cleared",
       {},
       std::nullopt,
       R"({"default_provider_id":"p","default_model_id":"m","is_welcome_wizard_done":true})",
       "runtime {\"is_welcome_wizard_done\":true}\n",
       "{\n  \"is_welcome_wizard_done\": true\n}",
       ""},
      {"user entry keyed by its model name selects the lower-cased name",
       {},
       R"({"providers":[{"provider_id":"p9","model_name":"My-Local-Model"}]})",
       std::nullopt,
       "p9||My-Local-Model|||||"
       "|131072/131072/65536\n"
       "runtime {\"default_provider_id\":\"p9\",\"default_model_id\":\"my-local-model\"}\n",
       "{\n  \"default_provider_id\": \"p9\",\n  \"default_model_id\": \"my-local-model\"\n}",
       ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows, each by
  // its name.
  for (const auto& c : cases) {
    const std::string home =
        (fs::current_path() / fmt::format("home-{}", std::hash<std::string>{}(c.name))).string();
    EXPECT_EQ(run_case(c), expected_of(c, home)) << c.name;
  }
}

// A stored default whose model the catalogue does not hold is found again by every load, so the
// file is never replaced: same inode, same bytes, no rename.
TEST(LoadAppConfig, StoredDefaultOutsideCatalogueIsNeverRewritten) {
  const std::string out = in_child([]() -> std::string {
    // The Anthropic key is there as a trap: its entry comes first, so a load that failed to match
    // the stored default would select anthropic-env and be logged as "selection;".
    const fs::path home = prepare(
        "stable", {{"OPENROUTER_API_KEY", "o"}, {"ANTHROPIC_AUTH_TOKEN", "sk-a"}}, std::nullopt,
        R"({"default_provider_id":"openrouter-env","default_model_id":"anthropic/claude-3.5-sonnet"})");
    const fs::path file = home / ".drov" / "drovane-runtime.json";
    // Taken after prepare wrote the file and before the first load, so that even a rewrite by the
    // first load is noticed.
    struct stat before {};
    ::stat(file.c_str(), &before);
    std::string failures;
    for (int i = 0; i < 100; ++i) {
      auto config = load_app_config();
      if (!config || config->runtime.default_model_id != "anthropic/claude-3.5-sonnet")
        failures += "selection;";
      struct stat now {};
      ::stat(file.c_str(), &now);
      // A replacement by rename normally brings another inode, and a write in place changes the
      // modification time; the two together cover both ways of rewriting.
      if (now.st_ino != before.st_ino || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        failures += "rewritten;";
    }
    // Without failures the text is just the file's bytes, so the single comparison below checks
    // the contents as well.
    return failures + read_file(file).value_or("(none)");
  });
  EXPECT_EQ(out,
            R"({"default_provider_id":"openrouter-env","default_model_id":"anthropic/claude-3.5-sonnet"})");
}

// Takes one runtime file through a chain of setter calls and logs its text in between. Each call
// starts from what the previous one left, so the order of the steps is part of the expected text.
TEST(LoadAppConfig, SettersChangeOneSetting) {
  const std::string out = in_child([]() -> std::string {
    const fs::path home =
        prepare("setters", {}, std::nullopt, R"({"language":"en","x":{"y":1},"default_rule_id":"old"})");
    const fs::path file = home / ".drov" / "drovane-runtime.json";
    std::string log;
    // The repeated "b" and the blank in " a" must reach the file unchanged: the skill list is
    // neither trimmed nor freed of duplicates, unlike the rule id below, which is trimmed.
    const std::vector<std::string> skills = {"b", " a", "b"};
    log += set_disabled_skills(skills) ? "" : "fail;";
    log += read_file(file).value_or("(none)") + "|";
    // An empty list removes the member from the file instead of storing an empty array.
    log += set_disabled_skills({}) ? "" : "fail;";
    log += set_default_rule_id("  user:r1 ") ? "" : "fail;";
    log += read_file(file).value_or("(none)") + "|";
    // An id of blanks alone clears the rule, just as std::nullopt does. The call with std::nullopt
    // below then finds no rule to clear and must still succeed.
    log += set_default_rule_id("   ") ? "" : "fail;";
    log += read_file(file).value_or("(none)") + "|";
    log += set_default_rule_id(std::nullopt) ? "" : "fail;";
    // A setter leaves a broken file as it is and says so.
    write_file(file, "{broken");
    // The file has to be read before one setting in it can be changed. Here that fails at column
    // 2, where "b" stands in place of a quoted key, so the update returns an error and "{broken"
    // stays.
    const auto broken = update_runtime_settings([](RuntimeConfig& r) { r.mermaid_preview_enabled = true; });
    log += broken ? "saved;" : broken.error().message + ";";
    log += read_file(file).value_or("(none)");
    return log;
  });
  // The error message holds the full path, so the parent rebuilds it; the child inherited the same
  // current directory.
  const std::string file = (fs::current_path() / "home-setters" / ".drov" / "drovane-runtime.json").string();
  // Each rewrite keeps the member that is not a setting.
  EXPECT_EQ(
      out,
      "{\n  \"language\": \"en\",\n  \"disabled_skills\": [\n    \"b\",\n    \" a\",\n    \"b\"\n  ],\n  "
      "\"default_rule_id\": \"old\",\n  \"x\": {\n    \"y\": 1\n  }\n}|"
      "{\n  \"language\": \"en\",\n  \"default_rule_id\": \"user:r1\",\n  \"x\": {\n    \"y\": 1\n  }\n}|"
      "{\n  \"language\": \"en\",\n  \"x\": {\n    \"y\": 1\n  }\n}|"
      "Refusing to rewrite " +
          file + ", which does not read: key must be a string at line 1 column 2;{broken");
}

// A user file that does not read hides the user's providers from that one load; neither the load
// nor a setter may then replace the stored default with one settled without them.
TEST(LoadAppConfig, UserFileThatDoesNotReadKeepsTheStoredDefault) {
  const std::string out = in_child([]() -> std::string {
    // The stored default is p2, the second entry. A default settled anew would be p1, the first
    // one, so a wrongly replaced selection cannot pass for the stored one.
    const std::string providers = R"({"providers":[{"provider_id":"p1","model_id":"m1","model_name":"m1"},)"
                                  R"({"provider_id":"p2","model_id":"m2","model_name":"m2"}]})";
    const fs::path home =
        prepare("user-broken", {}, std::nullopt, R"({"default_provider_id":"p2","default_model_id":"m2"})");
    const fs::path user = home / ".drov" / "drovane.json";
    const fs::path file = home / ".drov" / "drovane-runtime.json";
    // Three ways for a file to exist and yet not read. Cutting at 40 characters ends the text
    // inside the key "model_id", right after "model"; the second text holds a byte that is not
    // valid UTF-8.
    const std::vector<std::function<void()>> breakages = {
        [&] { write_file(user, providers.substr(0, 40)); },
        [&] { write_file(user, "{\"providers\":[\xff]}"); },
        // A link that leads back to itself: its metadata does not read, yet the file is not absent.
        [&] { fs::create_symlink(user.filename(), user); },
    };
    std::string log;
    for (const auto& breakage : breakages) {
      // Removes the link itself and not its target. Without this the next round would find the old
      // name in place, and creating a link over an existing file fails. On the first round there
      // is nothing to remove, which is no error.
      fs::remove(user);
      breakage();
      auto config = load_app_config();
      // Logs "none": p2 is not among the entries of this load, so memory holds no default, while
      // the file read next must still name it.
      log += config ? config->runtime.default_provider_id.value_or("none") + ";" : "fail;";
      log += read_file(file).value_or("(none)") + "|";
      // A setter rewrites the whole file, so this shows that the stored pair is carried through a
      // write made while the providers cannot be read.
      log += set_default_rule_id("r") ? "" : "fail;";
      log += read_file(file).value_or("(none)") + "|";
      // Takes the rule out again for the next round. The file is now in its indented form, which
      // is why the expected text has the compact original once and the indented one for the later
      // rounds.
      log += set_default_rule_id(std::nullopt) ? "" : "fail;";
    }
    fs::remove(user);
    write_file(user, providers);
    // With the providers readable again, the selection kept on disk matches an entry and p2 is
    // back in effect.
    auto repaired = load_app_config();
    log += repaired ? repaired->runtime.default_provider_id.value_or("none") : "fail";
    return log;
  });
  const std::string stored = "{\n  \"default_provider_id\": \"p2\",\n  \"default_model_id\": \"m2\"\n}";
  const std::string with_rule =
      "{\n  \"default_provider_id\": \"p2\",\n  \"default_model_id\": \"m2\",\n  \"default_rule_id\": "
      "\"r\"\n}";
  EXPECT_EQ(out, "none;" + std::string(R"({"default_provider_id":"p2","default_model_id":"m2"})") + "|" +
                     with_rule + "|none;" + stored + "|" + with_rule + "|none;" + stored + "|" + with_rule +
                     "|p2");
}

// While another process holds the runtime file's lock, a write of the settings waits, and starts
// from what that process wrote meanwhile: a setter, a load that settles the default selection,
// and a save of given settings, which keeps the other process's unknown member.
TEST(LoadAppConfig, AWriteWaitsForTheLockAnotherProcessHolds) {
  const std::string out = in_child([]() -> std::string {
    // One way of writing the settings. All three return base::Result<void>, so the loop below can
    // treat them alike.
    struct Write {
      std::string name;
      std::function<base::Result<void>()> write;
      std::string expected;  // the file as compact JSON, keys sorted
    };
    const std::vector<Write> cases = {
        {"setter", [] { return set_default_rule_id("r"); },
         R"({"default_model_id":"claude-opus-4-6","default_provider_id":"anthropic-env","default_rule_id":"r",)"
         R"("language":"fr","x":1})"},
        {"settling load",
         []() -> base::Result<void> {
           // Only success or failure of the load is passed on; what it settled is checked through
           // the file.
           auto config = load_app_config();
           if (!config) return std::unexpected(config.error());
           return {};
         },
         R"({"default_model_id":"claude-opus-4-6","default_provider_id":"anthropic-env","language":"fr","x":1})"},
        {"save", [] { return save_runtime_config(RuntimeConfig{.language = "de"}); },
         R"({"language":"de","x":1})"},
    };
    std::string found;
    for (const auto& c : cases) {
      const fs::path home =
          prepare("held-" + c.name, {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}}, std::nullopt, std::nullopt);
      const fs::path file = home / ".drov" / "drovane-runtime.json";
      // prepare got neither file and so did not create .drov, which must exist before a lock file
      // can be made in it.
      fs::create_directories(file.parent_path());
      // The += appends to the file name, giving drovane-runtime.json.lock in the same directory;
      // /= would name a file below drovane-runtime.json. The last callback is the other process's
      // edit. Each expected text contains its "x":1, which a write that started from the earlier,
      // absent file would lack.
      const std::string failure = test::edit_while_held(
          fs::path(file) += ".lock", file,
          [&]() -> std::string {
            const auto r = c.write();
            return r ? "" : r.error().chain();
          },
          [&] { write_file(file, R"({"language":"fr","x":1})"); });
      const auto text = read_file(file);
      // With exceptions turned off, text that does not parse gives a discarded value. A missing
      // file becomes an empty string and ends the same way, so both are reported below instead of
      // ending the child.
      const auto written = nlohmann::json::parse(text.value_or(""), nullptr, false);
      if (!failure.empty()) found += c.name + ": " + failure + "\n";
      // dump writes the keys sorted, so the order in which the file stores them does not matter
      // here.
      if (written.is_discarded() || written.dump() != c.expected) {
        found += c.name + ": the file is " + text.value_or("(none)") + "\n";
      }
      if (fs::exists(fs::path(file) += ".lock")) found += c.name + ": the lock file stayed\n";
    }
    return found;
  });
  EXPECT_EQ(out, "");
}

// Eight threads mixing loads, rule setters and read-modify-write updates of the skill list.
// Each update adds a name of its own; returns the failures seen.
std::string hammer(const fs::path& file, const std::string& tag, int iterations) {
  // One string for each thread: a thread writes only to its own element and the vector never
  // grows, so no mutex is needed.
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds since the threads are joined before this function returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < iterations; ++i) {
        base::Result<void> r;
        // For 30 iterations each thread sets a rule ten times, loads ten times and adds a skill
        // ten times, the last at i = 2, 5, up to 29.
        switch (i % 3) {
          case 0: r = set_default_rule_id(fmt::format("{}-{}-{}", tag, t, i)); break;
          case 1: {
            auto config = load_app_config();
            if (!config) r = std::unexpected(config.error());
            break;
          }
          case 2:
            r = update_runtime_settings([&](RuntimeConfig& runtime) {
              // The list is read and extended inside the callback, from the settings handed to it.
              // Taking it from an earlier load would drop names that other threads added in
              // between.
              auto skills = runtime.disabled_skills.value_or(std::vector<std::string>{});
              skills.push_back(fmt::format("{}-{}-{}", tag, t, i));
              runtime.disabled_skills = std::move(skills);
            });
            break;
        }
        if (!r) errors[t] += r.error().message + ";";
        // This read takes no lock, so it can fall into the middle of another thread's save. A save
        // that removed the file for a moment or showed half of its text would be caught here.
        const auto text = read_file(file);
        if (!text) {
          errors[t] += "file missing;";
        } else if (auto parsed = runtime_config_from_json(*text); !parsed) {
          errors[t] += "unparsable: " + parsed.error().message + ";";
        }
      }
    });
  }
  // The error strings may be read only once all threads have ended.
  for (auto& th : threads) th.join();
  std::string out;
  for (const auto& e : errors) out += e;
  return out;
}

// Two processes of eight threads each. On a shared file every save is whole (the file always
// parses), no temporary file stays and neither process loses an update of the other's; on a file
// of its own, a process loses no update.
TEST(LoadAppConfig, ConcurrentLoadsAndSetters) {
  const fs::path dir = fs::current_path() / "concurrent";
  fs::create_directories(dir);
  const fs::path shared = dir / "drovane-runtime.json";
  // A multiple of three, so the three kinds of work are shared evenly. Eight threads adding ten
  // names each make 80 names for each process and file.
  constexpr int kIterations = 30;
  auto worker = [&](int process) -> Child {
    return start_child([&, process]() -> std::string {
      // Has to come before the path is set, since prepare unsets DROVANE_RUNTIME_CONFIG_FILE along
      // with the other variables.
      prepare(fmt::format("concurrent-{}", process), {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}}, std::nullopt,
              std::nullopt);
      ::setenv("DROVANE_RUNTIME_CONFIG_FILE", shared.c_str(), 1);
      std::string out = hammer(shared, fmt::format("shared{}", process), kIterations);
      // Nothing here creates this directory, so the first save has to do it.
      const fs::path own = dir / fmt::format("own-{}", process) / "drovane-runtime.json";
      ::setenv("DROVANE_RUNTIME_CONFIG_FILE", own.c_str(), 1);
      // By now hammer has joined its threads, so the variable was changed while no other thread
      // could be reading the environment.
      out += hammer(own, "own", kIterations);
      auto text = read_file(own);
      // A missing file is turned into an error result, so that one check below covers both a
      // missing and an unparsable file.
      auto final_state =
          text ? runtime_config_from_json(*text) : base::Result<RuntimeConfig>(base::fail("no file"));
      if (!final_state) return out + "final: " + final_state.error().message;
      std::vector<std::string> got = final_state->disabled_skills.value_or(std::vector<std::string>{});
      // The threads add their names in no fixed order, so both lists are sorted before they are
      // compared.
      std::sort(got.begin(), got.end());
      std::vector<std::string> want;
      for (int t = 0; t < 8; ++t) {
        // Repeats the steps on which hammer adds a skill, those with i % 3 equal to 2; a change
        // there has to be made here and in the shared list below.
        for (int i = 2; i < kIterations; i += 3) want.push_back(fmt::format("own-{}-{}", t, i));
      }
      std::sort(want.begin(), want.end());
      if (got != want) out += fmt::format("lost updates: {} of {} names kept;", got.size(), want.size());
      if (!temporary_files(own.parent_path()).empty()) out += "temporary file left;";
      return out;
    });
  };
  // Both children run at once; they are forked from this thread before either is waited for.
  const Child first = worker(1);
  // start_child has already closed the parent's write end of the first pipe, so this child does
  // not inherit it. The first pipe can thus reach its end as soon as the first child is done.
  const Child second = worker(2);
  EXPECT_EQ(finish_child(first), "");
  EXPECT_EQ(finish_child(second), "");
  const auto text = read_file(shared);
  // ASSERT_TRUE and not EXPECT_TRUE, because the next statement dereferences text; the parsed
  // state below is guarded in the same way.
  ASSERT_TRUE(text);
  const auto final_state = runtime_config_from_json(*text);
  ASSERT_TRUE(final_state) << *text;
  std::vector<std::string> got = final_state->disabled_skills.value_or(std::vector<std::string>{});
  std::sort(got.begin(), got.end());
  std::vector<std::string> want;
  // The numbers are those passed to worker, which are part of each name's tag.
  for (int process = 1; process <= 2; ++process) {
    for (int t = 0; t < 8; ++t) {
      for (int i = 2; i < kIterations; i += 3) want.push_back(fmt::format("shared{}-{}-{}", process, t, i));
    }
  }
  std::sort(want.begin(), want.end());
  // Both processes together must have left 160 names. Comparing the sorted lists also fails when a
  // name was stored twice, which a count of distinct names would miss.
  EXPECT_EQ(got, want);
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
  // The lock file must be gone once the last writer has finished, not just when a single writer
  // used it.
  EXPECT_FALSE(fs::exists(dir / "drovane-runtime.json.lock"));
}

}  // namespace
}  // namespace libdrov::config
