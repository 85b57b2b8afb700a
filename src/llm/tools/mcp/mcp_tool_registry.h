// Starting the MCP servers of a session and collecting their tools: the enabled servers of the
// configuration and the servers skills declare, each started on a thread of its own and bounded
// by the start limit; a server that fails contributes nothing and is logged. Exposed names match
// ^[a-zA-Z0-9_-]{1,64}$ and are unique in the returned list and among `taken_names`. Servers of
// workspace skills start only from directories listed in the runtime setting `trusted_skill_dirs`.
// Never fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "config/mcp_config.h"
#include "llm/tools/mcp/mcp_tool_client.h"
#include "llm/tools/tool.h"
#include "skills/skills_registry.h"

namespace libdrov::llm::tools::mcp {

inline constexpr std::string_view kRegistryLogTarget = "libdrov::llm::tools::mcp::mcp_tool_registry";
inline constexpr std::size_t kMaxToolNameBytes = 64;
// Pages of "tools/list" followed for one server.
inline constexpr int kMaxToolPages = 64;

// A server a skill brings, named "skill:{}" with the skill's name.
struct SkillMcpServer {
  std::string name;
  config::McpServerConfig config;
  std::filesystem::path skill_dir;  // the directory that holds the skill's SKILL.md
  bool workspace_skill = false;     // found under the workspace's .drov/skills (or linked to there)
};

struct McpLoadOptions {
  // The whole start of one server: connection, handshake, endpoint wait and "tools/list".
  std::chrono::milliseconds start_limit{30000};
  // Each "tools/call".
  std::chrono::milliseconds call_limit{600000};
  // What "roots/list" reports; empty: the current directory when asked.
  std::filesystem::path workspace_root;
  // How long a released child server has to end after its input closes, and after TERM.
  std::chrono::milliseconds kill_grace{2000};
  // Names the session's other tools hold; no MCP tool is exposed under one of them.
  std::vector<std::string> taken_names;
};

// One tool as its server listed it, before its exposed name is final.
struct LoadedTool {
  nlohmann::json record;
  std::string remote_name;
  std::shared_ptr<McpClient> client;
};

// The tools of every applicable server: configured servers first, then skill servers, each
// server's tools in its listed order.
std::vector<std::unique_ptr<Tool>> load_mcp_tools(const config::AppConfig& config,
                                                  std::span<const SkillMcpServer> skill_servers,
                                                  std::stop_token stop, const McpLoadOptions& options = {});

// The start of one server; no tools when any step fails (logged).
std::vector<LoadedTool> start_mcp_server(std::string_view name, const config::McpServerConfig& config,
                                         const McpLoadOptions& options, std::stop_token stop);

// The remote name if it begins with the server name, else "{server}_{remote}".
std::string exposed_tool_name(std::string_view server_name, std::string_view remote_name);
// Characters outside [a-zA-Z0-9_-] become "_"; a name above 64 bytes keeps its first 55 and
// gains "_" and 8 hex digits of a hash of the whole name.
std::string sanitize_tool_name(std::string_view name);
// A repeated name, or one of `taken`, gains "_2", "_3", ... (cut so that it stays within 64 bytes).
void make_tool_names_unique(std::vector<std::string>& names, std::span<const std::string> taken = {});

// Whether a skill directory lies in (or is) one of the trusted directories.
bool skill_dir_trusted(const std::filesystem::path& skill_dir, std::span<const std::string> trusted_dirs);

// The servers the registry's skills declare, leaving out disabled skills and entries with
// `enabled` false. `declared` gives a skill's server; `workspace_skills_dir` tells workspace
// skills from the user's.
using DeclaredServer = std::function<std::optional<config::McpServerConfig>(const skills::Skill&)>;
std::vector<SkillMcpServer> skill_mcp_servers(const skills::SkillsRegistry& registry,
                                              std::span<const std::string> disabled_skills,
                                              const std::filesystem::path& workspace_skills_dir,
                                              const DeclaredServer& declared);
// The same with each skill's own `mcp-server` (declared or implied by an index.js / index.py).
std::vector<SkillMcpServer> skill_mcp_servers(const skills::SkillsRegistry& registry,
                                              std::span<const std::string> disabled_skills,
                                              const std::filesystem::path& workspace_skills_dir);

}  // namespace libdrov::llm::tools::mcp
