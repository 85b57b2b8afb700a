// The lsp, prompt, chunking and welcome-service sections: empty and partial sections, the server
// entries' required keys in both forms, and the texts of wrong values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/sections/drovane_api.h"
#include "config/sections/lsp.h"
#include "config/sections/prompt_mode.h"
#include "config/sections/tool_chunking.h"
#include "unit/config/sections/section_cases.h"

namespace libdrov::config::sections {
namespace {

using testing::Case;
using testing::read_section;

// The servers of an absent section, as a user would write them.
const char* const kListS = R"([
  {"name":"rust-analyzer","command":"rust-analyzer","args":[],"file_extensions":["rs"],
   "root_markers":["Cargo.toml"]},
  {"name":"pyright","command":"pyright-langserver","args":["--stdio"],"file_extensions":["py"],
   "root_markers":["pyproject.toml","setup.py","requirements.txt"]}])";

base::Result<std::vector<ServerConfig>> servers_reader(const base::record::Node& n, std::string_view t) {
  return lsp_servers_from_toml(n, t);
}

TEST(ServiceSections, AbsentSectionRecordsDifferFromEmptyOnes) {
  nlohmann::ordered_json absent_lsp = {{"enabled", false}, {"timeout_ms", 180000}};
  absent_lsp["servers"] = nlohmann::ordered_json::parse(kListS);
  EXPECT_EQ(base::record::write_value(default_lsp_servers()), absent_lsp);
  EXPECT_EQ(base::record::write_value(LspConfig{}).dump(),
            R"({"enabled":false,"timeout_ms":180000,"servers":[]})");
  EXPECT_EQ(std::string(kDefaultWelcomeApi).rfind("https://", 0), 0u);
  EXPECT_TRUE(std::string(kDefaultWelcomeApi).ends_with("/welcome.json"));
}

TEST(ServiceSections, ReadingCases) {
  const nlohmann::ordered_json lsp = {
      {"enabled", false}, {"timeout_ms", 180000}, {"servers", nlohmann::ordered_json::array()}};
  const nlohmann::ordered_json prompt = {
      {"enabled", false}, {"prompt_name", "plan"}, {"prompt_template", ""}};
  const nlohmann::ordered_json chunking = {{"default_chunk_limit_chars", 0}};
  const nlohmann::ordered_json api = {{"welcome_api", kDefaultWelcomeApi}};
  const nlohmann::ordered_json no_servers = nlohmann::ordered_json::array();
  const auto l = read_section<lsp_config_from_toml>;
  const auto servers = read_section<servers_reader>;
  const auto p = read_section<prompt_mode_config_from_toml>;
  const auto c = read_section<tool_chunking_config_from_toml>;
  const auto a = read_section<drovane_api_config_from_toml>;
  const std::vector<Case> cases = {
      {"empty lsp table: off, 180000, no servers", l, "[s]", "{}", lsp},
      {"array of tables, args absent", l,
       "[s]\nenabled = true\ntimeout_ms = 10000\n[[s.servers]]\nname = \"n\"\ncommand = \"c\"\n"
       "file_extensions = [\"rs\"]\nroot_markers = [\"Cargo.toml\"]",
       R"({"enabled":true,"timeout_ms":10000,"servers":[{"name":"n","command":"c","args":[],
           "file_extensions":["rs"],"root_markers":["Cargo.toml"]}]})",
       lsp},
      {"inline array of inline tables keeps order", l,
       "[s]\nservers = [{name = \"a\", command = \"x\", file_extensions = [], root_markers = []},"
       " {name = \"b\", command = \"y\", args = [\"-q\"], file_extensions = [\"py\"], root_markers = "
       "[\"p\"]}]",
       R"({"servers":[{"name":"a","command":"x","args":[],"file_extensions":[],"root_markers":[]},
           {"name":"b","command":"y","args":["-q"],"file_extensions":["py"],"root_markers":["p"]}]})",
       lsp},
      {"server list reader on its own", servers,
       "s = [{name = \"a\", command = \"x\", file_extensions = [\"c\"], root_markers = []}]",
       R"([{"name":"a","command":"x","args":[],"file_extensions":["c"],"root_markers":[]}])", no_servers},
      {"server in array form without args", servers, "s = [[\"a\", \"x\", [], [\"c\"], [\"m\"]]]",
       R"([{"name":"a","command":"x","args":[],"file_extensions":["c"],"root_markers":["m"]}])", no_servers},
      {"server without root markers", l, "[[s.servers]]\nname = \"n\"\ncommand = \"c\"\nfile_extensions = []",
       "error: missing field `root_markers`"},
      {"server without anything names the first key", l, "[[s.servers]]\nargs = []",
       "error: missing field `name`"},
      {"server without command and extensions", l, "[[s.servers]]\nname = \"n\"",
       "error: missing field `command`"},
      {"server array without a name", servers, "s = [[]]",
       "error: invalid length 0, expected struct ServerConfig with 5 elements"},
      {"server array without a command", servers, "s = [[\"n\"]]",
       "error: invalid length 1, expected struct ServerConfig with 5 elements"},
      {"server array with only name and command", servers, "s = [[\"n\", \"c\"]]",
       "error: invalid length 3, expected struct ServerConfig with 5 elements"},
      {"server array without root markers", servers, "s = [[\"n\", \"c\", [], []]]",
       "error: invalid length 4, expected struct ServerConfig with 5 elements"},
      {"server as a string", l, "[s]\nservers = [\"x\"]",
       "error: invalid type: string \"x\", expected struct ServerConfig"},
      {"lsp as a flag", l, "s = true", "error: invalid type: boolean `true`, expected struct LspConfig"},
      {"negative timeout", l, "[s]\ntimeout_ms = -1", "error: invalid value: integer `-1`, expected u64"},
      {"empty prompt table: disabled, named plan", p, "[s]", "{}", prompt},
      {"prompt keys", p,
       "[s]\nenabled = true\nprompt_name = \"build\"\nprompt_template = '''\nHi {{CWD}}\n'''",
       R"({"enabled":true,"prompt_name":"build","prompt_template":"Hi {{CWD}}\n"})", prompt},
      {"prompt in array form", p, "s = [true]", R"({"enabled":true})", prompt},
      {"prompt as a string", p, "s = \"x\"",
       "error: invalid type: string \"x\", expected struct PromptModeConfig"},
      {"prompt enabled as a string", p, "[s]\nenabled = \"true\"",
       "error: invalid type: string \"true\", expected a boolean"},
      {"empty chunking table", c, "[s]", "{}", chunking},
      {"chunking limit", c, "[s]\ndefault_chunk_limit_chars = 4096", R"({"default_chunk_limit_chars":4096})",
       chunking},
      {"negative chunking limit", c, "[s]\ndefault_chunk_limit_chars = -1",
       "error: invalid value: integer `-1`, expected usize"},
      {"chunking as a number", c, "s = 3",
       "error: invalid type: integer `3`, expected struct ToolChunkingConfig"},
      {"welcome table without its key", a, "[s]", "{}", api},
      {"welcome address given", a, "[s]\nwelcome_api = \"http://x\"", R"({"welcome_api":"http://x"})", api},
      {"welcome address as a number", a, "[s]\nwelcome_api = 1",
       "error: invalid type: integer `1`, expected a string"},
      {"welcome as a string", a, "s = \"x\"",
       "error: invalid type: string \"x\", expected struct DrovaneApiConfig"},
  };
  testing::run_cases(cases);
}

}  // namespace
}  // namespace libdrov::config::sections
