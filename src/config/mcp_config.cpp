/*
 * Answers questions about one MCP server entry, converts it to its tagged form, and moves entries
 * between text and memory. The queries visit the entry's variant, going one level deeper when it
 * holds the tagged form, itself a variant. Reading and writing go through the record layer, driven
 * by the tables the types declare. No state is kept between calls.
 */
#include "config/mcp_config.h"

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"

namespace libdrov::config {

namespace record = base::record;

namespace {

// Joins several lambdas into one visitor, so `std::visit` picks the lambda by the type of the
// alternative held.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Copies the `Fields` base of one form into a fresh `Explicit`. Callers must name `Fields`:
// deduced, it would be the argument's own type, such as `McpStdio`, which is no base of
// `McpExplicitStdio`, and the cast would not compile.
template <typename Explicit, typename Fields>
Explicit as(const Fields& fields) {
  Explicit out;
  static_cast<Fields&>(out) = fields;
  return out;
}

}  // namespace

// Each alternative is named, with no catch-all, so a new form without a chosen transport stops the
// build.
McpTransport mcp_transport(const McpServerConfig& entry) {
  return std::visit(Overloaded{[](const McpServerConfigExplicit& e) {
                                 return std::visit(
                                     Overloaded{[](const McpExplicitStdio&) { return McpTransport::Stdio; },
                                                [](const McpExplicitStreamableHttp&) {
                                                  return McpTransport::StreamableHttp;
                                                },
                                                [](const McpExplicitSse&) { return McpTransport::Sse; }},
                                     e.value);
                               },
                               [](const McpStdio&) { return McpTransport::Stdio; },
                               [](const McpSse&) { return McpTransport::Sse; }},
                    entry.value);
}

// Needs an `enabled` member in each form; the tagged wrapper has none, hence its own lambda.
bool mcp_server_enabled(const McpServerConfig& entry) {
  return std::visit(Overloaded{[](const McpServerConfigExplicit& e) {
                                 return std::visit([](const auto& v) { return v.enabled; }, e.value);
                               },
                               [](const auto& v) { return v.enabled; }},
                    entry.value);
}

McpServerConfigExplicit mcp_server_explicit_form(const McpServerConfig& entry) {
  return std::visit(
      Overloaded{
          [](const McpServerConfigExplicit& e) { return e; },
          [](const McpStdio& s) { return McpServerConfigExplicit{as<McpExplicitStdio, McpStdioFields>(s)}; },
          [](const McpSse& s) { return McpServerConfigExplicit{as<McpExplicitSse, McpRemoteFields>(s)}; }},
      entry.value);
}

McpServerConfig mcp_server_config_clone(const McpServerConfig& entry) { return entry; }

base::Result<McpServerConfig> deserialize_mcp_server_config_json(std::string_view json_text) {
  return record::read_json<McpServerConfig>(json_text);
}

// Goes through text so that a JSON value meets the same reader as an entry given as JSON text.
base::Result<McpServerConfig> mcp_server_config_from_json_value(const nlohmann::json& value) {
  return record::read_json<McpServerConfig>(base::json::write(value));
}

base::Result<std::optional<McpServerConfig>> mcp_server_config_from_yaml(std::string_view yaml_text) {
  return record::read_yaml<std::optional<McpServerConfig>>(yaml_text);
}

base::Result<McpServerMap> mcp_servers_from_toml(const record::Node& value, std::string_view text) {
  record::TreeSource src(value, record::TreeSource::Mode::Toml);
  auto servers = McpServersField::read(src);
  // `text` serves the failure message alone; the entries come from `value`.
  if (!servers) return base::fail(record::toml_failure_text(text, src.place(std::move(servers.error()))));
  return std::move(*servers);
}

nlohmann::ordered_json write_mcp_server_config(const McpServerConfig& entry) {
  return record::write_value(entry);
}

nlohmann::json mcp_server_config_json_value(const McpServerConfig& entry) {
  return nlohmann::json(write_mcp_server_config(entry));
}

}  // namespace libdrov::config
