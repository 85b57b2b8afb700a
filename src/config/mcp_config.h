// MCP server entries: a local program spoken to over standard input and output, or a remote
// endpoint over server-sent events or streamable HTTP. An entry is read from JSON, TOML or YAML in
// one of three forms (tagged by `type`, untagged local, untagged remote), keeps the form it was
// read in, and is written back in that form. Readers fail with one text, "data did not match any
// variant of untagged enum McpServerConfig"; everything here is pure and thread-safe.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/reader.h"
#include "base/record/tree.h"
#include "base/record/tree_source.h"

namespace libdrov::config {

// The fields of a local server.
struct McpStdioFields {
  std::optional<std::string> mcp_desc;
  bool enabled = true;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  friend bool operator==(const McpStdioFields&, const McpStdioFields&) = default;
};

// The fields of a remote server.
struct McpRemoteFields {
  std::optional<std::string> mcp_desc;
  bool enabled = true;
  std::string mcp_url;
  std::map<std::string, std::string> headers;
  friend bool operator==(const McpRemoteFields&, const McpRemoteFields&) = default;
};

template <typename Rec>
constexpr auto mcp_stdio_table(std::string_view name) {
  namespace r = base::record;
  return r::describe<Rec>(name, r::field("mcp_desc", &Rec::mcp_desc).or_default().null_when_absent(),
                          r::field("enabled", &Rec::enabled).or_value(true),
                          r::field("command", &Rec::command), r::field("args", &Rec::args).or_default(),
                          r::field("env", &Rec::env).or_default());
}

template <typename Rec>
constexpr auto mcp_remote_table(std::string_view name) {
  namespace r = base::record;
  return r::describe<Rec>(name, r::field("mcp_desc", &Rec::mcp_desc).or_default().null_when_absent(),
                          r::field("enabled", &Rec::enabled).or_value(true),
                          r::field("mcp_url", &Rec::mcp_url),
                          r::field("headers", &Rec::headers).or_default());
}

struct McpExplicitStdio : McpStdioFields {
  static constexpr auto kRecord =
      mcp_stdio_table<McpExplicitStdio>("struct variant McpServerConfigExplicit::Stdio");
};
struct McpExplicitStreamableHttp : McpRemoteFields {
  static constexpr auto kRecord =
      mcp_remote_table<McpExplicitStreamableHttp>("struct variant McpServerConfigExplicit::StreamableHttp");
};
struct McpExplicitSse : McpRemoteFields {
  static constexpr auto kRecord =
      mcp_remote_table<McpExplicitSse>("struct variant McpServerConfigExplicit::Sse");
};

// The form tagged by `type`; the alternatives stand in the order of their tags (0, 1, 2).
struct McpServerConfigExplicit {
  std::variant<McpExplicitStdio, McpExplicitStreamableHttp, McpExplicitSse> value;
  static constexpr auto kTagged = base::record::tagged(
      "McpServerConfigExplicit", "type", std::array<std::string_view, 3>{"stdio", "streamableHttp", "sse"});
  friend bool operator==(const McpServerConfigExplicit&, const McpServerConfigExplicit&) = default;
};

// The untagged local form (has `command`). The untagged forms are objects only: an array is the
// tagged form's, led by its tag.
struct McpStdio : McpStdioFields {
  static constexpr auto kRecord =
      mcp_stdio_table<McpStdio>("struct variant McpServerConfig::Stdio").tables_only();
};
// The untagged remote form (has `mcp_url`), served over server-sent events.
struct McpSse : McpRemoteFields {
  static constexpr auto kRecord =
      mcp_remote_table<McpSse>("struct variant McpServerConfig::Sse").tables_only();
};

inline constexpr std::string_view kMcpNoVariantText =
    "data did not match any variant of untagged enum McpServerConfig";

// An entry: the forms are tried in this order when it is read.
struct McpServerConfig {
  std::variant<McpServerConfigExplicit, McpStdio, McpSse> value;
  static constexpr auto kUntagged = base::record::untagged(kMcpNoVariantText);
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

using McpServerMap = std::map<std::string, McpServerConfig>;

// How the MCP client reaches the server of an entry.
enum class McpTransport { Stdio, Sse, StreamableHttp };
McpTransport mcp_transport(const McpServerConfig& entry);
bool mcp_server_enabled(const McpServerConfig& entry);
// The entry in its tagged form with the same values (local as "stdio", remote as "sse").
McpServerConfigExplicit mcp_server_explicit_form(const McpServerConfig& entry);
McpServerConfig mcp_server_config_clone(const McpServerConfig& entry);

// One entry from JSON text holding one value (only white space may follow it). A failure inside
// the value is the bare text above; a syntax failure is the JSON reader's, with its position.
base::Result<McpServerConfig> deserialize_mcp_server_config_json(std::string_view json_text);
// One entry from a JSON value.
base::Result<McpServerConfig> mcp_server_config_from_json_value(const nlohmann::json& value);
// An optional entry from a YAML document (a null or empty document declares none).
base::Result<std::optional<McpServerConfig>> mcp_server_config_from_yaml(std::string_view yaml_text);

// The map of the TOML key `mcp_servers` (a table or inline table of server name to entry). `text`
// is the TOML document, for the source line in a failure text.
base::Result<McpServerMap> mcp_servers_from_toml(const base::record::Node& value, std::string_view text);

// Field reader for a server map read from TOML or JSON (TOML integers are never tags; the reader
// sees them as signed and no tag is signed):
//   record::field("mcp_servers", &AppConfig::mcp_servers).read_with<McpServersField>().or_default()
struct McpServersField {
  template <typename Src>
  static base::record::Read<McpServerMap> read(Src& src) {
    return base::record::read_value<Src, McpServerMap>(src);
  }
};

// The entry as a JSON object in declared order: `type` first for a tagged entry, every field
// present, an absent `mcp_desc` as null.
nlohmann::ordered_json write_mcp_server_config(const McpServerConfig& entry);
// The same as a generic JSON value, whose keys come out sorted by byte order (the form an entry
// takes when it is added to the user configuration file through a JSON value).
nlohmann::json mcp_server_config_json_value(const McpServerConfig& entry);

}  // namespace libdrov::config
