/*
 * Starts MCP servers in parallel and turns their tool lists into adapters with unique names.
 * Configured servers, then skill servers that pass the directory check, each go through transport,
 * handshake and paged listing on one thread under a single time bound. Results land in slots fixed
 * by start order and are read after all threads have joined, so naming does not depend on which
 * server answers first. Names are prefixed, reduced to the permitted characters and then made
 * unique, in that order. The tools of one server share ownership of its client, and a failed
 * server leaves its slot empty.
 */
#include "llm/tools/mcp/mcp_tool_registry.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/text/redact_secrets.h"
#include "llm/tools/mcp/mcp_tool_adapter.h"
#include "llm/tools/mcp/mcp_tool_base.h"
#include "llm/tools/mcp/mcp_url.h"
#include "llm/tools/mcp/sse_transport.h"
#include "llm/tools/mcp/stdio_transport.h"
#include "llm/tools/mcp/streamable_http_transport.h"
#include "llm/tools/path_policy.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::mcp {
namespace {

// 64 - 9 = 55: the nine bytes are "_" and eight hex digits.
constexpr std::size_t kHashedKeep = kMaxToolNameBytes - 9;

// A failure as its log line shows it. A failed request's text quotes the server's answer, which
// may echo the request's Authorization header or a key, so keys are masked as well as addresses.
std::string logged_failure(std::string_view text) { return base::text::redact_secrets(mask_mcp_url(text)); }

nlohmann::json initialize_params() {
  return nlohmann::json{
      {"protocolVersion", "2024-11-05"},
      {"capabilities", {{"roots", {{"listChanged", true}}}, {"sampling", nlohmann::json::object()}}},
      {"clientInfo", {{"name", "drovane"}, {"version", "0.1.0"}}}};
}

// 32-bit FNV-1a. The multiplication is meant to wrap, and reading bytes as unsigned keeps the
// result the same where char is signed. With no random seed, a long tool name keeps its exposed
// form from run to run.
std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Borrows from the configuration entry, so it must not outlive it. One of the two pointers is set,
// the other stays null.
struct Endpoint {
  config::McpTransport kind;
  const config::McpStdioFields* stdio = nullptr;
  const config::McpRemoteFields* remote = nullptr;
};

Endpoint endpoint_of(const config::McpServerConfig& entry) {
  Endpoint out{config::mcp_transport(entry)};
  std::visit(
      [&](const auto& form) {
        using T = std::decay_t<decltype(form)>;
        // The explicit form wraps a variant of its own and needs a second visit. In both visits,
        // whatever is not stdio is taken as remote, so a new alternative must convert to
        // McpRemoteFields to compile.
        if constexpr (std::is_same_v<T, config::McpServerConfigExplicit>) {
          std::visit(
              [&](const auto& inner) {
                using I = std::decay_t<decltype(inner)>;
                if constexpr (std::is_same_v<I, config::McpExplicitStdio>) {
                  out.stdio = &inner;
                } else {
                  out.remote = &inner;
                }
              },
              form.value);
        } else if constexpr (std::is_same_v<T, config::McpStdio>) {
          out.stdio = &form;
        } else {
          out.remote = &form;
        }
      },
      entry.value);
  return out;
}

base::Result<std::unique_ptr<McpTransport>> open_transport(const config::McpServerConfig& entry,
                                                           const McpLoadOptions& options, const Wait& wait) {
  const Endpoint endpoint = endpoint_of(entry);
  std::unique_ptr<McpTransport> transport;
  // Each case dereferences its pointer without a check, relying on the kind and the stored form to
  // agree.
  switch (endpoint.kind) {
    case config::McpTransport::Stdio:
      transport = std::make_unique<StdioTransport>(endpoint.stdio->command, endpoint.stdio->args,
                                                   endpoint.stdio->env, options.kill_grace);
      break;
    case config::McpTransport::Sse: {
      // This builder takes the wait itself and can fail, so the case returns directly and skips
      // the start() call below.
      auto sse = build_sse_transport(endpoint.remote->mcp_url, endpoint.remote->headers, wait);
      if (!sse) return std::unexpected(std::move(sse.error()));
      return std::unique_ptr<McpTransport>(std::move(*sse));
    }
    case config::McpTransport::StreamableHttp:
      transport =
          std::make_unique<StreamableHttpTransport>(endpoint.remote->mcp_url, endpoint.remote->headers);
      break;
  }
  if (auto started = transport->start(wait); !started) return std::unexpected(std::move(started.error()));
  return transport;
}

base::Result<void> handshake(McpClient& client, const Wait& wait) {
  auto init = client.request("initialize", initialize_params(), wait);
  // A transport that does not yet know where to post fails with this text. The address is then
  // awaited and the request sent once more, under id 2 on a new client; a second failure is final.
  // The text is searched for, not compared, so added context does not matter.
  if (!init && init.error().message.find("MCP endpoint not initialized") != std::string::npos) {
    if (auto endpoint = client.wait_for_endpoint(wait); !endpoint) return endpoint;
    init = client.request("initialize", initialize_params(), wait);
  }
  if (!init) return std::unexpected(std::move(init.error()));
  (void)client.notify(std::nullopt, wait);
  // A failed notification does not fail the handshake; the listing that follows shows whether the
  // connection works.
  return {};
}

// Every page of "tools/list"; fails on a failed request or an element that is neither an object
// nor null (the latter marked by `malformed`).
base::Result<std::vector<nlohmann::json>> list_tools(McpClient& client, const Wait& wait, bool& malformed) {
  std::vector<nlohmann::json> tools;
  std::optional<std::string> cursor;
  // The bound ends the loop for a server that keeps handing out cursors; tools gathered up to then
  // are kept.
  for (int page = 0; page < kMaxToolPages; ++page) {
    std::optional<nlohmann::json> params;
    if (cursor) params = nlohmann::json{{"cursor", *cursor}};
    auto result = client.request("tools/list", std::move(params), wait);
    if (!result) return std::unexpected(std::move(result.error()));
    // An answer of another shape ends the listing with what earlier pages gave and is not an
    // error.
    if (!result->is_object()) return tools;
    const auto list = result->find("tools");
    if (list == result->end() || !list->is_array()) return tools;
    for (const auto& tool : *list) {
      // Null passes and later becomes an empty record under the fallback name; a number or string
      // discards the server's whole list.
      if (!tool.is_object() && !tool.is_null()) {
        malformed = true;
        return base::fail("invalid type: tools/list element is neither an object nor null");
      }
      tools.push_back(tool);
    }
    const auto next = result->find("nextCursor");
    // An empty cursor counts as the last page, just like a missing one.
    if (next == result->end() || !next->is_string() || next->get_ref<const std::string&>().empty())
      return tools;
    cursor = next->get<std::string>();
  }
  logging::log_warn(kRegistryLogTarget, "MCP tools/list stopped after {} pages", kMaxToolPages);
  return tools;
}

std::string remote_name_of(const nlohmann::json& tool) {
  if (tool.is_object()) {
    const auto it = tool.find("name");
    if (it != tool.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kUnknownToolName);
}

std::filesystem::path normal_absolute(const std::filesystem::path& path) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and keeps the rest, so a directory not yet
  // created can still be compared.
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return (ec ? path : canonical).lexically_normal();
}

// Compares whole components, so /a/skills-old is not within /a/skills as a string prefix test
// would have it. Equal paths count as within, and an empty outer path contains every path.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A path such as /a/skills/ ends in an empty component, which must not be matched against the
    // inner path.
    if (o->empty() && std::next(o) == outer.end()) return true;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The path as written, made absolute and normalised, links left as they are.
std::filesystem::path lexical_absolute(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

}  // namespace

std::string exposed_tool_name(std::string_view server_name, std::string_view remote_name) {
  // With server "files", both "read" and "files_read" give "files_read"; make_tool_names_unique()
  // settles such clashes.
  if (remote_name.starts_with(server_name)) return std::string(remote_name);
  return fmt::format("{}_{}", server_name, remote_name);
}

std::string sanitize_tool_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Works on bytes, so "skill:demo" becomes "skill_demo" and a two-byte UTF-8 character becomes
  // two underscores.
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out += allowed ? c : '_';
  }
  if (out.empty()) return std::string(kUnknownToolName);
  if (out.size() > kMaxToolNameBytes) {
    out.resize(kHashedKeep);
    // Hashes the name as given, not the replaced text, so long names that share their first 55
    // bytes normally still differ. A 70-byte name ends up with 55 + 1 + 8 = 64 bytes.
    out += fmt::format("_{:08x}", fnv1a(name));
  }
  return out;
}

void make_tool_names_unique(std::vector<std::string>& names, std::span<const std::string> already_taken) {
  // Holds every name from the outset, including those further down the list, so a generated name
  // cannot take one that a later tool already has. For a, a, a_2 the second a becomes a_3 and a_2
  // stays.
  std::set<std::string> taken(names.begin(), names.end());
  taken.insert(already_taken.begin(), already_taken.end());
  std::set<std::string> seen(already_taken.begin(), already_taken.end());
  for (auto& name : names) {
    // `seen` holds only names already given out, so the first holder keeps its name unless another
    // tool of the session has it.
    if (seen.insert(name).second) continue;
    for (int n = 2;; ++n) {
      const std::string suffix = fmt::format("_{}", n);
      // The cut follows the suffix length: a 64-byte name keeps 62 bytes before "_2" and 61 before
      // "_10".
      std::string candidate =
          name.substr(0, std::min(name.size(), kMaxToolNameBytes - suffix.size())) + suffix;
      if (!taken.contains(candidate)) {
        taken.insert(candidate);
        seen.insert(candidate);
        name = std::move(candidate);
        break;
      }
    }
  }
}

bool skill_dir_trusted(const std::filesystem::path& skill_dir, std::span<const std::string> trusted_dirs) {
  const auto dir = normal_absolute(skill_dir);
  for (const auto& entry : trusted_dirs) {
    const std::filesystem::path trusted(entry);
    // A relative entry would depend on the process's current directory, so it is ignored; an empty
    // entry is relative too.
    if (!trusted.is_absolute()) continue;
    if (is_within(dir, normal_absolute(trusted))) return true;
  }
  return false;
}

std::vector<SkillMcpServer> skill_mcp_servers(const skills::SkillsRegistry& registry,
                                              std::span<const std::string> disabled_skills,
                                              const std::filesystem::path& workspace_skills_dir,
                                              const DeclaredServer& declared) {
  std::vector<SkillMcpServer> out;
  // Two forms of the same directory: one with links resolved, one as written. The test below needs
  // both.
  const auto workspace = normal_absolute(workspace_skills_dir);
  const auto workspace_lexical = lexical_absolute(workspace_skills_dir);
  for (const auto& [skill_name, skill] : registry.skills()) {
    auto server = declared(skill);
    if (!server) continue;
    const std::string name = skills::skill_mcp_server_name(skill);
    // Disabled skills are matched by their registry key, not by the server name that is logged.
    if (std::find(disabled_skills.begin(), disabled_skills.end(), skill_name) != disabled_skills.end()) {
      logging::log_info(kRegistryLogTarget, "Skipping MCP server of disabled skill: {}", name);
      continue;
    }
    if (!config::mcp_server_enabled(*server)) {
      logging::log_info(kRegistryLogTarget, "Skipping disabled MCP server: {}", name);
      continue;
    }
    auto dir = normal_absolute(skill.skill_file.parent_path());
    // Found under the workspace's skills directory is the workspace's, even when the skill's
    // directory links out of it: the checkout chose that link.
    const bool in_workspace = is_within(dir, workspace) ||
                              is_within(lexical_absolute(skill.skill_file.parent_path()), workspace_lexical);
    // The resolved directory is stored, so for a linked skill the later check looks at the link's
    // target, not at its place in the workspace.
    out.push_back(SkillMcpServer{name, std::move(*server), std::move(dir), in_workspace});
  }
  return out;
}

std::vector<SkillMcpServer> skill_mcp_servers(const skills::SkillsRegistry& registry,
                                              std::span<const std::string> disabled_skills,
                                              const std::filesystem::path& workspace_skills_dir) {
  return skill_mcp_servers(registry, disabled_skills, workspace_skills_dir,
                           [](const skills::Skill& skill) { return skill.manifest.mcp_server; });
}

std::vector<LoadedTool> start_mcp_server(std::string_view name, const config::McpServerConfig& config,
                                         const McpLoadOptions& options, std::stop_token stop) {
  logging::log_info(kRegistryLogTarget, "Initializing MCP server: {}", name);
  // Made once and passed to every step; a new one for each step would give each the full limit.
  const Wait wait = Wait::within(options.start_limit, stop);
  auto transport = open_transport(config, options, wait);
  if (!transport) {
    logging::log_error(kRegistryLogTarget, "Failed to start MCP server {}: {}", name,
                       logged_failure(transport.error().chain()));
    return {};
  }
  // Until tools are built this is the only owner, so the early returns below also destroy the
  // client and its transport.
  auto client = std::make_shared<McpClient>(std::move(*transport), options.workspace_root);
  if (auto shaken = handshake(*client, wait); !shaken) {
    logging::log_error(kRegistryLogTarget, "Failed to initialize MCP server {}: {}", name,
                       logged_failure(shaken.error().chain()));
    return {};
  }
  bool malformed = false;
  auto tools = list_tools(*client, wait, malformed);
  if (!tools) {
    // Tells a bad list element from a failed request; only the log line differs, as both give no
    // tools.
    if (malformed) {
      logging::log_error(kRegistryLogTarget, "MCP initialization task panicked: {}", tools.error().chain());
    } else {
      logging::log_error(kRegistryLogTarget, "Failed to list tools for MCP server {}: {}", name,
                         logged_failure(tools.error().chain()));
    }
    return {};
  }
  std::vector<LoadedTool> out;
  // Each tool holds a reference to the client. With an empty list nothing does, and the client
  // ends on return.
  for (auto& tool : *tools) out.push_back(LoadedTool{std::move(tool), "", client});
  // Read from the record now, because load_mcp_tools() later overwrites its "name" with the
  // exposed one.
  for (auto& tool : out) tool.remote_name = remote_name_of(tool.record);
  return out;
}

std::vector<std::unique_ptr<Tool>> load_mcp_tools(const config::AppConfig& config,
                                                  std::span<const SkillMcpServer> skill_servers,
                                                  std::stop_token stop, const McpLoadOptions& options) {
  struct Start {
    std::string name;
    config::McpServerConfig config;
  };
  std::vector<Start> starts;
  for (const auto& [name, entry] : config.mcp_servers) {
    if (!config::mcp_server_enabled(entry)) {
      logging::log_info(kRegistryLogTarget, "Skipping disabled MCP server: {}", name);
      continue;
    }
    starts.push_back(Start{name, config::mcp_server_config_clone(entry)});
  }
  // A named vector, so that the reference below has something lasting to bind to. When the setting
  // is absent the list is empty and no workspace skill's server is started.
  const std::vector<std::string> no_trusted;
  const auto& trusted = config.runtime.trusted_skill_dirs ? *config.runtime.trusted_skill_dirs : no_trusted;
  for (const auto& server : skill_servers) {
    // Only workspace skills face the directory check; servers of other skills start without it.
    if (server.workspace_skill && !skill_dir_trusted(server.skill_dir, trusted)) {
      logging::log_warn(
          kRegistryLogTarget,
          "Not starting MCP server {}: the workspace skill directory {} is not trusted; add it to "
          "trusted_skill_dirs in the runtime settings to start it",
          server.name, path_text(server.skill_dir));
      continue;
    }
    logging::log_info(kRegistryLogTarget, "Loading MCP server from skill: {}", server.name);
    starts.push_back(Start{server.name, config::mcp_server_config_clone(server.config)});
  }

  // Sized before the threads start and not resized after, so each thread writes its own slot
  // without a lock.
  std::vector<std::pair<std::string, std::vector<LoadedTool>>> results(starts.size());
  {
    // The inner scope matters: leaving it joins every thread, so `results` is complete, and no
    // longer written, when read below.
    std::vector<std::jthread> threads;
    threads.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      results[i].first = starts[i].name;
      threads.emplace_back([&, i] {
        // An exception leaving a thread function would terminate the process; caught here, it
        // costs only this server's tools.
        try {
          results[i].second = start_mcp_server(starts[i].name, starts[i].config, options, stop);
        } catch (const std::exception& e) {
          results[i].second.clear();
          logging::log_error(kRegistryLogTarget, "MCP initialization task panicked: {}",
                             logged_failure(e.what()));
        } catch (...) {
          results[i].second.clear();
          logging::log_error(kRegistryLogTarget, "MCP initialization task panicked: {}", "unknown failure");
        }
      });
    }
  }

  std::vector<std::string> names;
  // Walks servers and tools in the same order as the loop that builds the adapters, which pairs
  // names with tools by a running index. Skipping a tool in one loop alone would shift all later
  // names.
  for (const auto& [server, tools] : results) {
    for (const auto& tool : tools)
      names.push_back(sanitize_tool_name(exposed_tool_name(server, tool.remote_name)));
  }
  // Must follow sanitizing, which can make different names equal: "a.b" and "a:b" both become
  // "a_b".
  make_tool_names_unique(names, options.taken_names);
  std::vector<std::unique_ptr<Tool>> out;
  std::size_t index = 0;
  for (auto& [server, tools] : results) {
    for (auto& tool : tools) {
      const std::string& exposed = names[index++];
      logging::log_info(kBaseLogTarget, "MCP Tool Loaded: server={}, original={}, exposed={}", server,
                        tool.remote_name, exposed);
      // A null record becomes an empty object that carries only the name.
      if (!tool.record.is_object()) tool.record = nlohmann::json::object();
      // The model-facing record gets the exposed name, while the remote name travels separately
      // for the call to the server.
      tool.record["name"] = exposed;
      out.push_back(std::make_unique<McpToolAdapter>(std::move(tool.record), std::move(tool.remote_name),
                                                     std::move(tool.client), options.call_limit));
    }
  }
  return out;
}

}  // namespace libdrov::llm::tools::mcp
