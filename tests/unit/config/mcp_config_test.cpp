/*
 * Checks how one MCP server entry is read from JSON, TOML and YAML and how it is written back. An
 * entry can be tagged, led by `type`, or untagged: local with `command`, or remote with `mcp_url`.
 * Much of the code pins down which form a text ends up in. Tables of cases feed short loops:
 * `read` passes a text to the reader of its format, and the loop compares the result with an entry
 * built by the helpers at the top, or with an exact failure text. Entries that read well are also
 * written and read again.
 */
#include "config/mcp_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "base/record/read.h"

namespace libdrov::config {
namespace {

using Env = std::map<std::string, std::string>;

// The parameters put first what a case is most likely to set, but the braces fill the fields in
// declared order, description and flag first. A change to the order of the fields has to be
// followed here. The defaults are also what the reader must supply for absent keys:
// `{"command":"c"}` has to equal `local("c")`, with empty args and env, no description and enabled
// true.
McpStdioFields local(std::string command, std::vector<std::string> args = {}, Env env = {},
                     std::optional<std::string> desc = std::nullopt, bool enabled = true) {
  return {std::move(desc), enabled, std::move(command), std::move(args), std::move(env)};
}
// One builder serves both remote transports, since SSE and streamable HTTP entries carry the same
// fields. The wrapper around the result decides the transport and whether the entry counts as
// tagged.
McpRemoteFields remote(std::string url, Env headers = {}, std::optional<std::string> desc = std::nullopt,
                       bool enabled = true) {
  return {std::move(desc), enabled, std::move(url), std::move(headers)};
}

McpServerConfig stdio(McpStdioFields f) { return {McpStdio{std::move(f)}}; }
McpServerConfig sse(McpRemoteFields f) { return {McpSse{std::move(f)}}; }
// A tagged entry has one more layer, McpServerConfigExplicit, around the same fields. The cases
// rely on that layer to tell `{"type":"stdio","command":"c"}` from the plain `{"command":"c"}`.
McpServerConfig tagged_stdio(McpStdioFields f) {
  return {McpServerConfigExplicit{McpExplicitStdio{std::move(f)}}};
}
McpServerConfig tagged_sse(McpRemoteFields f) {
  return {McpServerConfigExplicit{McpExplicitSse{std::move(f)}}};
}
McpServerConfig tagged_http(McpRemoteFields f) {
  return {McpServerConfigExplicit{McpExplicitStreamableHttp{std::move(f)}}};
}

enum class Format { Json, Toml, Yaml };

// One text and what must come of it. With `entry` set, the read must succeed and `failure` is not
// looked at; without it, `failure` must equal the whole error chain, positions included.
struct Case {
  std::string name;
  Format format;
  std::string input;  // TOML: the value of `s` in the table `mcp_servers`
  std::optional<McpServerConfig> entry;
  std::string failure;  // when no entry
};

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum McpServerConfig";

// Gives the three readers one result type, so that a single loop can check them. A text that the
// helper itself cannot use, such as broken TOML, comes back as a failure with its own wording,
// which then shows up in the comparison.
base::Result<McpServerConfig> read(const Case& c) {
  switch (c.format) {
    case Format::Json: return deserialize_mcp_server_config_json(c.input);
    case Format::Toml: {
      // TOML has no bare top-level value, so the entry is placed under the key `s` of a table. The
      // input `"npx"` becomes the two lines `[mcp_servers]` and `s = "npx"`.
      const std::string text = "[mcp_servers]\ns = " + c.input + "\n";
      auto root = base::record::parse_toml(text);
      if (!root) return base::fail("bad test TOML");
      // The source text goes along with the parsed value because the failure message quotes the
      // offending line and underlines it.
      auto map = mcp_servers_from_toml(root->entries.at(0).value, text);
      if (!map) return std::unexpected(map.error());
      return map->at("s");
    }
    case Format::Yaml: {
      auto entry = mcp_server_config_from_yaml(c.input);
      // Two layers are unpacked here: the outer one says whether the text could be read, the inner
      // one whether it declares a server at all. A YAML null passes the first and stops at the
      // second.
      if (!entry) return std::unexpected(entry.error());
      if (!*entry) return base::fail("no entry");
      return **entry;
    }
  }
  return base::fail("unreachable");
}

// An entry that matches no form fails at the table that holds it, `[mcp_servers]` on line 1.
const std::string kTomlNoVariant =
    "TOML parse error at line 1, column 1\n  |\n1 | [mcp_servers]\n  | ^^^^^^^^^^^^^\n" +
    std::string(kNoVariant) + "\n";

// The order of attempts is tagged, then local, then remote, and a form that fails gives way to the
// next. So `{"type":"sse","command":"c"}` fails as tagged for want of `mcp_url` and ends as a
// local entry. With both `command` and `mcp_url` and no tag, local wins. An array gets no such
// second chance: it must start with a tag, followed by description, flag, command or url, and then
// args and env, or headers.
TEST(McpServerConfig, ReadsEveryForm) {
  // Integer tags count from 0 in the order stdio, streamableHttp, sse, so 2 is sse and 3 matches
  // no tag; TOML accepts no integer there. In the depth cases the outer object is one level and
  // each bracket adds one. The JSON text has 19 characters before the first bracket, so the 127th
  // bracket, at column 19 + 127 = 146, is the one refused. In YAML `x: ` takes 3 columns, which
  // gives 130.
  const std::vector<Case> cases = {
      {"local form", Format::Json, R"({"command":"npx","args":["-y","srv"]})",
       stdio(local("npx", {"-y", "srv"})), ""},
      {"remote form", Format::Json, R"({"mcp_url":"http://h/sse"})", sse(remote("http://h/sse")), ""},
      {"tagged stdio with every field", Format::Json,
       R"({"type":"stdio","mcp_desc":"d","enabled":false,"command":"c","args":["a"],"env":{"K":"V"}})",
       tagged_stdio(local("c", {"a"}, {{"K", "V"}}, "d", false)), ""},
      {"tag after the fields", Format::Json, R"({"mcp_url":"u","headers":{"H":"v"},"type":"sse"})",
       tagged_sse(remote("u", {{"H", "v"}})), ""},
      {"tagged streamableHttp", Format::Json, R"({"type":"streamableHttp","mcp_url":"u"})",
       tagged_http(remote("u")), ""},
      {"sse tag without mcp_url falls back to the local form", Format::Json,
       R"({"type":"sse","command":"c"})", stdio(local("c")), ""},
      {"tags compare case included", Format::Json, R"({"type":"Stdio","command":"c"})", stdio(local("c")),
       ""},
      {"unknown tag falls back to the remote form", Format::Json, R"({"type":"websocket","mcp_url":"u"})",
       sse(remote("u")), ""},
      {"tagged stdio ignores mcp_url", Format::Json, R"({"type":"stdio","command":"c","mcp_url":"u"})",
       tagged_stdio(local("c")), ""},
      {"local form comes before the remote one", Format::Json, R"({"command":"c","mcp_url":"u"})",
       stdio(local("c")), ""},
      {"type twice leaves the untagged forms", Format::Json,
       R"({"type":"stdio","type":"stdio","command":"c"})", stdio(local("c")), ""},
      {"endpoint under another key", Format::Json, R"({"url":"u"})", std::nullopt, std::string(kNoVariant)},
      {"enabled as a string", Format::Json, R"({"command":"c","enabled":"false"})", std::nullopt,
       std::string(kNoVariant)},
      {"enabled false", Format::Json, R"({"command":"c","enabled":false})",
       stdio(local("c", {}, {}, std::nullopt, false)), ""},
      {"null args", Format::Json, R"({"command":"c","args":null})", std::nullopt, std::string(kNoVariant)},
      {"null description", Format::Json, R"({"command":"c","mcp_desc":null})", stdio(local("c")), ""},
      {"command twice", Format::Json, R"({"command":"a","command":"b"})", std::nullopt,
       std::string(kNoVariant)},
      {"env value not a string", Format::Json, R"({"command":"c","env":{"A":1}})", std::nullopt,
       std::string(kNoVariant)},
      {"env key twice keeps the last value", Format::Json, R"({"command":"c","env":{"A":"1","A":"2"}})",
       stdio(local("c", {}, {{"A", "2"}})), ""},
      {"empty command", Format::Json, R"({"command":""})", stdio(local("")), ""},
      {"integer tag by position", Format::Json, R"({"type":2,"mcp_url":"u"})", tagged_sse(remote("u")), ""},
      {"integer beyond the tags", Format::Json, R"({"type":3,"mcp_url":"u"})", sse(remote("u")), ""},
      {"array form", Format::Json, R"(["stdio",null,true,"prog"])", tagged_stdio(local("prog")), ""},
      {"array form of every field", Format::Json, R"(["sse","d",false,"u",{"H":"v"}])",
       tagged_sse(remote("u", {{"H", "v"}}, "d", false)), ""},
      {"array form without the required field", Format::Json, R"(["stdio",null,true])", std::nullopt,
       std::string(kNoVariant)},
      {"array form with a value left over", Format::Json, R"(["stdio",null,true,"p",[],{},"x"])",
       std::nullopt, std::string(kNoVariant)},
      {"array without a tag is no untagged form", Format::Json, R"([null,true,"prog"])", std::nullopt,
       std::string(kNoVariant)},
      {"array whose tag fails is no untagged form", Format::Json, R"(["stdio",true,"prog"])", std::nullopt,
       std::string(kNoVariant)},
      {"array of a remote entry without a tag", Format::Json, R"([null,true,"u",{}])", std::nullopt,
       std::string(kNoVariant)},
      {"a string", Format::Json, R"("npx")", std::nullopt, std::string(kNoVariant)},
      {"null", Format::Json, "null", std::nullopt, std::string(kNoVariant)},
      {"syntax failure keeps the reader's text", Format::Json, R"({"command":)", std::nullopt,
       "EOF while parsing a value at line 1 column 11"},
      {"text after the value", Format::Json, R"({"command":"c"} x)", std::nullopt,
       "trailing characters at line 1 column 17"},

      {"nesting beyond the reader's depth limit", Format::Json,
       R"({"command":"c","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", std::nullopt,
       "recursion limit exceeded at line 1 column 146"},
      {"YAML nesting beyond the depth limit", Format::Yaml,
       "command: c\nx: " + std::string(100000, '[') + std::string(100000, ']') + "\n", std::nullopt,
       "recursion limit exceeded at line 2 column 130"},

      {"TOML local form", Format::Toml, R"({ command = "c", args = ["a"], env = { K = "V" } })",
       stdio(local("c", {"a"}, {{"K", "V"}})), ""},
      {"TOML tagged sse", Format::Toml, R"({ type = "sse", mcp_url = "u", enabled = false })",
       tagged_sse(remote("u", {}, std::nullopt, false)), ""},
      {"TOML takes no integer as a tag", Format::Toml, R"({ type = 0, command = "c" })", stdio(local("c")),
       ""},
      {"TOML array form", Format::Toml, R"(["streamableHttp", "d", true, "u"])",
       tagged_http(remote("u", {}, "d")), ""},
      {"TOML array form led by an integer", Format::Toml, R"([0, "d", true, "p"])", std::nullopt,
       kTomlNoVariant},
      {"TOML string in place of an entry", Format::Toml, R"("npx")", std::nullopt, kTomlNoVariant},
      {"TOML array without a tag", Format::Toml, R"(["d", true, "p"])", std::nullopt, kTomlNoVariant},

      {"YAML local form", Format::Yaml, "command: c\nargs: [a, b]\nenv:\n  K: V\n",
       stdio(local("c", {"a", "b"}, {{"K", "V"}})), ""},
      {"YAML integer tag", Format::Yaml, "type: 1\nmcp_url: u\n", tagged_http(remote("u")), ""},
      {"YAML tagged stdio", Format::Yaml, "type: stdio\ncommand: c\nenabled: false\nmcp_desc: ~\n",
       tagged_stdio(local("c", {}, {}, std::nullopt, false)), ""},
      {"YAML array form", Format::Yaml, "- sse\n- null\n- true\n- u\n", tagged_sse(remote("u")), ""},
      {"YAML array without a tag", Format::Yaml, "- null\n- true\n- p\n", std::nullopt,
       std::string(kNoVariant) + " at line 1 column 1"},
      {"YAML number where a string is expected", Format::Yaml, "command: 42\n", std::nullopt,
       std::string(kNoVariant) + " at line 1 column 8"},
      {"YAML quoted flag", Format::Yaml, "command: c\nenabled: 'true'\n", std::nullopt,
       std::string(kNoVariant) + " at line 1 column 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read(c);
    if (c.entry) {
      // The assertion has to come before the dereference below, since a failed read holds no
      // entry. It also ends the whole test, so later cases do not run after such a failure.
      ASSERT_TRUE(got.has_value()) << got.error().chain();
      EXPECT_EQ(*got, *c.entry);
      // Written and read again, the entry comes back in the same form with the same values.
      auto again = deserialize_mcp_server_config_json(base::json::write(write_mcp_server_config(*got)));
      ASSERT_TRUE(again.has_value()) << again.error().chain();
      EXPECT_EQ(*again, *got);
      // Second way round, through a JSON value in memory instead of text. The two writers order
      // their keys differently, so both are shown to lead back to an equal entry.
      auto from_value = mcp_server_config_from_json_value(mcp_server_config_json_value(*got));
      ASSERT_TRUE(from_value.has_value());
      EXPECT_EQ(*from_value, *got);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().chain(), c.failure);
    }
  }
}

// Covers the map of names to entries rather than a lone entry. A repeated JSON name takes the
// later value: `a` is given twice and ends with the command `d`. In the TOML case `type = 2` is no
// tag, so the entry with `mcp_url` becomes the untagged remote form.
TEST(McpServerConfig, ServerMapsAndTheirFailures) {
  struct MapCase {
    std::string name;
    Format format;
    std::string input;
    std::optional<McpServerMap> servers;
    std::string failure;
  };
  // The same no-variant failure gains a position when the entry sits inside a larger JSON
  // document. In `{"a": "x"}` the value ends at column 9 and the reader reports column 10, the
  // closing brace.
  const std::vector<MapCase> cases = {
      {"JSON map", Format::Json, R"({"a":{"command":"c"},"b":{"mcp_url":"u"},"a":{"command":"d"}})",
       McpServerMap{{"a", stdio(local("d"))}, {"b", sse(remote("u"))}}, ""},
      {"JSON entry failing inside a file has a position", Format::Json, R"({"a": "x"})", std::nullopt,
       std::string(kNoVariant) + " at line 1 column 10"},
      {"TOML tables", Format::Toml,
       "[mcp_servers.a]\ncommand = \"c\"\n[mcp_servers.b]\ntype = 2\nmcp_url = \"u\"\n",
       McpServerMap{{"a", stdio(local("c"))}, {"b", sse(remote("u"))}}, ""},
      {"TOML empty table", Format::Toml, "mcp_servers = {}\n", McpServerMap{}, ""},
      {"TOML array in place of the table", Format::Toml, "mcp_servers = []\n", std::nullopt,
       "TOML parse error at line 1, column 15\n  |\n1 | mcp_servers = []\n  |               ^^\n"
       "invalid type: sequence, expected a map\n"},
      {"TOML array of tables in place of the table", Format::Toml, "[[mcp_servers]]\ncommand = \"c\"\n",
       std::nullopt,
       "TOML parse error at line 1, column 1\n  |\n1 | [[mcp_servers]]\n  | ^^^^^^^^^^^^^^^\n"
       "invalid type: sequence, expected a map\n"},
      {"TOML string in place of the table", Format::Toml, "mcp_servers = \"x\"\n", std::nullopt,
       "TOML parse error at line 1, column 15\n  |\n1 | mcp_servers = \"x\"\n  |               ^^^\n"
       "invalid type: string \"x\", expected a map\n"},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared ahead of the branches so that both formats end in the same checks.
    base::Result<McpServerMap> got;
    if (c.format == Format::Json) {
      got = base::record::read_json<McpServerMap>(c.input);
    } else {
      auto root = base::record::parse_toml(c.input);
      ASSERT_TRUE(root.has_value());
      // Each TOML input has `mcp_servers` as its sole top-level key, whether written as a table,
      // an inline value or an array of tables, so the first entry of the root is the value under
      // test.
      got = mcp_servers_from_toml(root->entries.at(0).value, c.input);
    }
    if (c.servers) {
      ASSERT_TRUE(got.has_value()) << got.error().chain();
      EXPECT_EQ(*got, *c.servers);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().chain(), c.failure);
    }
  }
}

// Read on its own, the tagged form reports the tag it did not know. Inside McpServerConfig that
// detail is lost, because the failed attempt falls through to the untagged forms. Column 19 is the
// closing quote of `websocket`: 8 characters up to the colon, then 11 with the quotes.
TEST(McpServerConfig, TaggedFormAloneNamesTheUnknownVariant) {
  auto got = base::record::read_json<McpServerConfigExplicit>(R"({"type":"websocket","mcp_url":"u"})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(
      got.error().chain(),
      "unknown variant `websocket`, expected one of `stdio`, `streamableHttp`, `sse` at line 1 column 19");
}

// The text writer keeps the declared order, led by `type` for tagged entries, while the JSON value
// gives its keys sorted. Absent descriptions are written as null, and empty lists and maps are
// written out, not dropped. The keys of `env` are sorted either way: `Z` is put in before `A` and
// comes out after it.
TEST(McpServerConfig, WritesEveryFieldInItsOrder) {
  struct WriteCase {
    McpServerConfig entry;
    std::string declared;
    std::string sorted;
  };
  const std::vector<WriteCase> cases = {
      {tagged_stdio(local("c")),
       R"({"type":"stdio","mcp_desc":null,"enabled":true,"command":"c","args":[],"env":{}})",
       R"({"args":[],"command":"c","enabled":true,"env":{},"mcp_desc":null,"type":"stdio"})"},
      {stdio(local("c", {"a"}, {{"Z", "1"}, {"A", "2"}}, "d", false)),
       R"({"mcp_desc":"d","enabled":false,"command":"c","args":["a"],"env":{"A":"2","Z":"1"}})",
       R"({"args":["a"],"command":"c","enabled":false,"env":{"A":"2","Z":"1"},"mcp_desc":"d"})"},
      {tagged_http(remote("u", {{"H", "v"}})),
       R"({"type":"streamableHttp","mcp_desc":null,"enabled":true,"mcp_url":"u","headers":{"H":"v"}})",
       R"({"enabled":true,"headers":{"H":"v"},"mcp_desc":null,"mcp_url":"u","type":"streamableHttp"})"},
      {sse(remote("u")), R"({"mcp_desc":null,"enabled":true,"mcp_url":"u","headers":{}})",
       R"({"enabled":true,"headers":{},"mcp_desc":null,"mcp_url":"u"})"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(base::json::write(write_mcp_server_config(c.entry)), c.declared);
    EXPECT_EQ(base::json::write(mcp_server_config_json_value(c.entry)), c.sorted);
  }
}

// An untagged entry must answer like its tagged counterpart: local counts as stdio and remote as
// sse. Streamable HTTP has no untagged form in this table, so it appears once.
TEST(McpServerConfig, FormsTransportsAndCopies) {
  struct FormCase {
    McpServerConfig entry;
    McpTransport transport;
    McpServerConfigExplicit explicit_form;
    bool enabled;
  };
  // The two samples differ in `enabled`, false here and true below, so a function that returned a
  // constant could not pass every row.
  const auto s = local("c", {"a"}, {{"K", "V"}}, "d", false);
  const auto r = remote("u", {{"H", "v"}}, "d");
  const std::vector<FormCase> cases = {
      {stdio(s), McpTransport::Stdio, {McpExplicitStdio{s}}, false},
      {tagged_stdio(s), McpTransport::Stdio, {McpExplicitStdio{s}}, false},
      {sse(r), McpTransport::Sse, {McpExplicitSse{r}}, true},
      {tagged_sse(r), McpTransport::Sse, {McpExplicitSse{r}}, true},
      {tagged_http(r), McpTransport::StreamableHttp, {McpExplicitStreamableHttp{r}}, true},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(mcp_transport(c.entry), c.transport);
    EXPECT_EQ(mcp_server_explicit_form(c.entry), c.explicit_form);
    EXPECT_EQ(mcp_server_enabled(c.entry), c.enabled);
    McpServerConfig copy = mcp_server_config_clone(c.entry);
    EXPECT_EQ(copy, c.entry);
  }
}

// An empty YAML document reads as null too, so all three texts mean that no server is declared.
// That is a success holding no entry, which callers have to keep apart from a failure.
TEST(McpServerConfig, YamlNullDeclaresNoServer) {
  for (const char* text : {"null", "~", ""}) {
    auto got = mcp_server_config_from_yaml(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().chain();
    EXPECT_FALSE(got->has_value()) << text;
  }
}

}  // namespace
}  // namespace libdrov::config
