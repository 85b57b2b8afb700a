// Small status answers about a live session for the front end: whether its rule is in force, how
// many configured MCP servers are enabled and how many of its skills are not disabled. Failures
// "Failed to lock session manager" and "Session not found"; the MCP count fails only with "Failed
// to load config: {}". Any thread; the map lock is never held across file reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "config/mcp_config.h"
#include "session/manager.h"

namespace libdrov::session {

// True when the selected rule (the rule "agents" without a selection) is in the session's rule
// map and its file can be read now; an empty rule file still counts.
base::Result<bool> session_rule_status(SessionManager& sessions, std::string_view session_id);

// The servers of `servers` whose `enabled` flag is set, whatever their form.
std::uint32_t count_enabled_mcp_servers(const config::McpServerMap& servers);

// The enabled servers of a freshly loaded configuration; no session is consulted.
base::Result<std::uint32_t> enabled_mcp_server_count();

// The session's registered skills less the number of its disabled names, never below 0. The names
// are not matched against the registry: a disabled name of no skill still lowers the count.
base::Result<std::uint32_t> enabled_skill_count(SessionManager& sessions, std::string_view session_id);

}  // namespace libdrov::session
