// Opening a live session (reusing the live entry, or building one from the configuration and the
// saved snapshot) and reloading a live session after its configuration files changed. Opening
// waits while MCP servers start; neither holds the session map while it waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/app_config.h"
#include "llm/tools/tool.h"
#include "session/manager.h"
#include "skills/skills_registry.h"

namespace libdrov::session::execute {

struct OpenedSession {
  std::string session_id;
  std::shared_ptr<AgentState> agent;
};

// Failures: check_session_id's (before anything is read), "Failed to lock session manager",
// "Failed to load config: {}", "failed to get session snapshot db: {path and cause}" and "failed
// to load session from database: {cause}" (a stored session that cannot be read is never opened
// empty, so no later save can overwrite it; both are logged), "No provider configured", "Failed
// to create agent: {}". The new entry remembers the stored revision it loaded, which its saves
// compare the row with.
base::Result<OpenedSession> open_session(SessionManager& sessions, std::string_view session_id);

// Failures "Failed to load config: {}", "Failed to lock session manager", "Session not found".
base::Result<void> reload_session_config(SessionManager& sessions, std::string_view session_id,
                                         const std::shared_ptr<AgentState>& state);

// The newer modification time of the user configuration and runtime settings files, in Unix
// milliseconds; 0 when neither can be read.
std::uint64_t config_files_stamp();

// The tools of the configured MCP servers and of the servers the skills bring, appended after the
// built-in ones, none under a name of `builtin`. Always a list.
std::vector<std::unique_ptr<llm::tools::Tool>> load_session_mcp_tools(
    const config::AppConfig& config, const std::shared_ptr<const skills::SkillsRegistry>& registry,
    const std::vector<std::string>& disabled_skills,
    const std::vector<std::unique_ptr<llm::tools::Tool>>& builtin);

}  // namespace libdrov::session::execute
