// The conversation engine of one session: its history, tools, model client and token figures.
// An Agent is reached only through the session's agent lock; every operation here and in
// history.h / turn_loop.h expects the caller to hold it for the whole call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/agents/agent_event.h"
#include "llm/agents/agent_log.h"
#include "llm/agents/tool_executor.h"
#include "llm/billing/token_stats.h"
#include "llm/billing/tracker.h"
#include "llm/models/message.h"
#include "llm/models/provider_resolve.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::agents {

// The tool definitions as build_tool_definitions (history.h) last made them, with what they were
// made from: the serials of the tools in order, and the size hint of core_write.
struct ToolDefinitionCache {
  std::vector<std::uint64_t> serials;
  std::string write_hint;
  std::size_t write_definitions = 0;  // how many of them got the hint
  std::shared_ptr<const std::vector<nlohmann::json>> definitions;
};

struct Agent {
  Agent();
  ~Agent();
  Agent(Agent&&) noexcept;
  Agent& operator=(Agent&&) noexcept;

  billing::TokenStatsRecord session_tokens;
  // Opened with the session (else on the first recorded request) and kept for the agent's life.
  std::unique_ptr<billing::TokenDb> token_db;
  std::optional<billing::TokenUsageRecord> last_usage_record;
  // Set when the history was replaced (imported, compacted, cleared) after last_usage_record was
  // made: the input it reports then counts a history that is no longer there.
  bool history_replaced_since_usage = false;
  // estimate_request_tokens of the history as the last run of the agent loop left it; none while
  // a run is under way and after one that failed.
  std::optional<std::uint32_t> run_end_estimate;
  std::string question_id;  // a version-4 UUID made with the agent
  std::string device_id;
  double price_input = 1.0;
  double price_cached = 0.25;
  double price_cache_write = 1.0;
  double price_output = 1.0;
  // provider_id, model (the entry's model_name), the provider entries, the system prompt, the
  // handle in use and the handle cache.
  models::AgentProviderState provider;
  std::vector<std::unique_ptr<tools::Tool>> tools;  // in the order of the tool definitions
  mutable ToolDefinitionCache tool_definitions;     // build_tool_definitions' own
  std::vector<models::OpenAiMessage> history;
  std::string session_id;
  std::size_t removed_on_import = 0;
  EventCallback event_callback;  // null when none is installed
  ToolExecutor tool_executor;    // null: tools run on the blocking pool
};

// An agent with a fresh question id, the device identity and the default price weights.
Agent make_agent(std::string session_id, std::string device_id);
// The same with the stored device identity (load_or_create_device_id, which may create it).
Agent make_agent(std::string session_id);

// The result of a successful run.
struct ToolCallRecord {
  std::string tool_name;
  std::string result_json;  // the ToolResult with two-space indentation
  bool success = false;
  friend bool operator==(const ToolCallRecord&, const ToolCallRecord&) = default;
};

struct TurnResult {
  std::string content;  // the last non-empty assistant content of the run
  std::vector<ToolCallRecord> tool_records;
  bool tools_used = false;
  friend bool operator==(const TurnResult&, const TurnResult&) = default;
};

}  // namespace libdrov::llm::agents
