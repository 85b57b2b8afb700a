/*
 * Carries one collected tool call through to its tool message in the agent's history.
 * execute_tool_call answers oversized or malformed arguments itself, then looks the tool up and
 * hands the call either to the session's executor or to a blocking task. Both runners return a
 * Result in which an error means that no tool result came back; a tool that ran and failed is
 * still a value. tool_result_to_message turns either into one ToolResult, whose compact JSON goes
 * to the history and whose indented JSON goes to the caller's records. Each path through
 * execute_tool_call appends one tool message under the call's id.
 */
#include "llm/agents/tool_calls.h"

#include <fmt/format.h>

#include <exception>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/record/writer.h"
#include "base/runtime/runtime.h"
#include "base/text/redact_secrets.h"
#include "base/unicode.h"
#include "llm/agents/tool_messages.h"
#include "llm/tools/call_stop.h"
#include "llm/tools/path_policy.h"
#include "logging/logging.h"

namespace libdrov::llm::agents {
namespace {

using std::chrono::milliseconds;
using tools::ToolResult;

// The bytes the log keeps of a failed call's summary.
constexpr std::size_t kLoggedSummaryBytes = 200;

// Whole seconds print bare and others with three decimals: 30,000 ms gives "30", 1,500 ms gives
// "1.500".
std::string limit_text(milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{:.3f}", static_cast<double>(limit.count()) / 1000.0);
}

// A blocking task that could not be joined: a failed ToolResult, so the model reads it as a
// failure; normalising it fills the call's key path and summaries.
ToolResult join_failure_result(std::string_view name, std::string_view message) {
  const std::string stderr_text = "Task join error: " + std::string(message);
  // The text is stored both as stderr and under "error" in the data, so it survives whichever of
  // the two a reader looks at.
  ToolResult r = tools::tool_result_error(name, tools::ToolKind::Other, tools::ToolOperation::Other,
                                          stderr_text, nlohmann::json::object({{"error", stderr_text}}));
  r.response_summary = "JoinError: blocking task failed";
  return r;
}

// A call refused before its tool saw it.
std::string pre_validation_result(std::string_view name, std::string_view summary, std::string stderr_text) {
  // Built by hand as a small JSON object with executed=false, which tells the model that the call
  // had no effect and can be sent again in a corrected form.
  nlohmann::json r = {{"executed", false},
                      {"response_summary", std::string(summary)},
                      {"stderr", std::move(stderr_text)},
                      {"stdout", ""},
                      {"success", false},
                      {"tool_name", std::string(name)},
                      {"version", 1}};
  return base::json::write(r);
}

// An empty function selects the built-in table; its seconds widen to milliseconds without loss.
milliseconds limit_for(const ToolTimeLimit& time_limit, std::string_view name, tools::ToolKind kind) {
  return time_limit ? time_limit(name, kind) : tool_time_limit(name, kind);
}

// Runs the call through the session's executor on this thread. Nothing here interrupts the
// executor: it receives the limit and the stop token and has to honour both itself.
base::Result<ToolReply> run_with_executor(const Agent& agent, const tools::Tool* tool, std::string_view name,
                                          std::string_view args, milliseconds limit, std::stop_token stop) {
  logging::log_debug(kAgentLogTarget, "Using tool executor callback");
  logging::log_info(kAgentLogTarget, "[AGENT] Calling tool_executor_callback for tool: {}", name);
  // ToolCallRequest holds a reference to the tool, so an unknown name has to be turned away before
  // the request is built.
  if (!tool) {
    logging::log_error(kAgentLogTarget, "[AGENT] Tool not found: {}", name);
    return base::fail(fmt::format("Tool not found: {}", name));
  }
  const auto start = std::chrono::steady_clock::now();
  // A Result needs some starting value; each path below overwrites this one.
  base::Result<ToolReply> outcome = base::fail("Tool executor failed");
  // An exception from the callback becomes an ordinary failure here, because nothing further up in
  // execute_tool_call would catch it.
  try {
    // The request counts in whole seconds, so the limit is rounded up: 1,500 ms becomes 2 s, and a
    // 200 ms limit becomes 1 s instead of 0. Its views point into the caller's strings, which
    // outlive this synchronous call.
    outcome = (*agent.tool_executor)(
        ToolCallRequest{*tool, name, args, std::chrono::ceil<std::chrono::seconds>(limit), stop});
  } catch (const std::exception& e) {
    outcome = base::fail(fmt::format("Tool executor failed: {}", e.what()));
  } catch (...) {
    outcome = base::fail("Tool executor failed: unknown panic payload");
  }
  // Only a failure is reworded as a time-out. A reply that arrives after the limit is still a
  // finished result and is kept.
  if (std::chrono::steady_clock::now() - start >= limit && !outcome) {
    logging::log_error(kAgentLogTarget, "[AGENT] tool_executor_callback timed out ({}s) for '{}'",
                       limit_text(limit), name);
    outcome = base::fail(fmt::format("Tool '{}' callback timed out after {}s", name, limit_text(limit)));
  }
  logging::log_info(
      kAgentLogTarget, "[AGENT] tool_executor_callback returned after {}ms, success={}",
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count(),
      outcome.has_value());
  return outcome;
}

// Runs the tool as a blocking task and waits until the result, the limit or a cancellation comes
// first. A task that outlasts the wait is not joined, so it must own everything it uses.
base::Result<ToolReply> run_on_blocking_pool(const tools::Tool* tool, std::string_view name,
                                             std::string_view args, milliseconds limit,
                                             std::stop_token stop) {
  logging::log_debug(kAgentLogTarget, "Using default execute_tool");
  logging::log_info(kAgentLogTarget, "[AGENT] Calling default execute_tool for tool: {}", name);
  const auto start = std::chrono::steady_clock::now();
  // This failure stands when `tool` is null, since the block below is then skipped.
  base::Result<ToolReply> outcome = base::fail(fmt::format("Unknown tool: {}", name));
  if (tool) {
    // Requested when the call is cancelled or times out, so the tool ends what it runs.
    std::stop_source call_stop;
    // The task gets its own clone of the tool and its own copy of the arguments because it may
    // still run after this function, and even the agent's tool list, is gone. The token stays
    // valid too: it shares the stop state with call_stop and keeps it alive.
    auto future = base::runtime::Runtime::shared().spawn_blocking(
        [copy = tool->clone_box(), a = std::string(args), token = call_stop.get_token()]() {
          // The scope has to be in place before execute starts and last until it returns, so that
          // the tool can find the token while it works.
          tools::ToolCallStopScope stop_scope(token);
          return copy->execute(a);
        });
    // The deadline is counted from before the task was queued, so time spent waiting for a pool
    // thread uses up the limit as well.
    switch (future.wait_until(start + limit, stop)) {
      case base::runtime::WaitStatus::Ready: {
        auto joined = future.take();
        if (joined) {
          outcome = ToolReply(std::move(*joined));
        } else {
          logging::log_error(kAgentLogTarget, "[AGENT] spawn_blocking JoinError for '{}': {}", name,
                             joined.error().message);
          // Assigned as a value, not an error, so the log line below reports success=true although
          // the ToolResult inside says failed.
          outcome = join_failure_result(name, joined.error().message);
        }
        break;
      }
      case base::runtime::WaitStatus::TimedOut:
        // Leaving the wait does not end the task; this request is what tells the tool to stop its
        // work.
        call_stop.request_stop();
        logging::log_error(kAgentLogTarget, "[AGENT] execute_tool timed out ({}s) for '{}'",
                           limit_text(limit), name);
        outcome = base::fail(fmt::format("Tool '{}' timed out after {}s", name, limit_text(limit)));
        break;
      case base::runtime::WaitStatus::Cancelled:
        call_stop.request_stop();
        outcome = base::fail(std::string(kRunCancelled));
        break;
    }
  }
  logging::log_info(
      kAgentLogTarget, "[AGENT] execute_tool returned after {}ms, success={}",
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count(),
      outcome.has_value());
  return outcome;
}

// The indented JSON for the call's record. If writing throws, a fixed error object takes its
// place, so the call still gets its record and its message.
std::string pretty_result(const ToolResult& result) {
  try {
    return base::json::write_pretty(base::record::write_value(result));
  } catch (...) {
    return "{\"error\":\"failed to serialize ToolResult\"}";
  }
}

}  // namespace

// The name is checked before the kind, so core_view gets 30 s whatever kind it reports.
std::chrono::seconds tool_time_limit(std::string_view name, tools::ToolKind kind) {
  using std::chrono::seconds;
  if (name == "core_view" || name == "core_glob" || name == "core_grep") return seconds(30);
  if (name == "core_edit" || name == "core_write") return seconds(120);
  if (name == "core_bash") return seconds(600);
  if (name == "core_browser") return seconds(300);
  // Every kind is listed and there is no default, which lets a compiler warn when a new kind is
  // added; the return after the switch covers a value outside the enumeration.
  switch (kind) {
    case tools::ToolKind::Read: return seconds(30);
    case tools::ToolKind::Edit: return seconds(120);
    case tools::ToolKind::Execute: return seconds(600);
    case tools::ToolKind::Delete:
    case tools::ToolKind::Move:
    case tools::ToolKind::Search:
    case tools::ToolKind::Think:
    case tools::ToolKind::Fetch:
    case tools::ToolKind::Browser:
    case tools::ToolKind::Todo:
    case tools::ToolKind::Skill:
    case tools::ToolKind::Mcp:
    case tools::ToolKind::Other: return seconds(300);
  }
  return seconds(300);
}

void execute_tool_call(Agent& agent, const CollectedCall& call, std::stop_token stop,
                       std::vector<ToolCallRecord>& records, const ToolTimeLimit& time_limit) {
  // Checked first, so oversized arguments are neither trimmed nor parsed. The refusal still goes
  // into the history under the call's id, because the model expects an answer to each call, but no
  // record is added.
  if (call.oversized) {
    logging::log_warn(kAgentLogTarget, "[Agent] Tool '{}' args exceed {} bytes, skipping execution.",
                      call.name, kMaxToolArgumentsBytes);
    agent.history.push_back(
        {models::OpenAiRole::Tool,
         pre_validation_result(call.name, "PreValidation: arguments too large",
                               fmt::format("Tool arguments are longer than {} bytes and were not read. Split "
                                           "the work into smaller calls (for core_write: first append=false, "
                                           "then append=true).",
                                           kMaxToolArgumentsBytes)),
         {},
         {},
         call.id});
    return;
  }
  // Blank arguments become "{}", so a call without parameters passes the JSON check below.
  std::string_view trimmed = base::unicode::trim(call.arguments);
  const std::string args = trimmed.empty() ? "{}" : std::string(trimmed);
  const std::string& name = call.name;
  // Argument values may hold secrets: the log shows only their size.
  logging::log_info(kAgentLogTarget, "Executing tool: {} with args: <{} bytes>", name, args.size());

  // The first tool with exactly this name wins. The pointer stays null for an unknown name, and
  // the runner then reports that as a failure.
  const tools::Tool* tool = nullptr;
  for (const auto& t : agent.tools) {
    if (t->name() == name) {
      tool = t.get();
      break;
    }
  }
  const tools::ToolKind kind = tool ? tool->kind() : tools::ToolKind::Other;
  const tools::ToolOperation operation = tool ? tool->operation() : tools::ToolOperation::Other;

  // Checks syntax only: the parsed value is dropped and the tool receives the text. This comes
  // before the unknown-tool failure, so a bad name with bad JSON is answered with the JSON error.
  if (auto parsed = base::json::parse(args); !parsed) {
    logging::log_warn(kAgentLogTarget,
                      "[Agent] Tool '{}' args is not valid JSON, skipping execution. err={} args=<{} bytes>",
                      name, parsed.error().message, args.size());
    agent.history.push_back(
        {models::OpenAiRole::Tool,
         pre_validation_result(name, "PreValidation: invalid JSON args",
                               fmt::format("Invalid JSON arguments: {}. Please provide a valid JSON object.",
                                           parsed.error().message)),
         {},
         {},
         call.id});
    return;
  }

  const milliseconds limit = limit_for(time_limit, name, kind);
  base::Result<ToolReply> outcome = agent.tool_executor
                                        ? run_with_executor(agent, tool, name, args, limit, stop)
                                        : run_on_blocking_pool(tool, name, args, limit, stop);

  logging::log_debug(kAgentLogTarget, "[AGENT] Converting execution result to tool_result");
  const ToolResult result = tool_result_to_message(tool, name, args, kind, operation, std::move(outcome));
  logging::log_info(kAgentLogTarget, "[AGENT] tool_result created, success={}, executed={}", result.success,
                    result.executed);

  std::string pretty = pretty_result(result);
  logging::log_debug(kAgentLogTarget, "[AGENT] tool_result_json length: {}", pretty.size());
  if (!result.success) {
    // Tool output and arguments may hold secrets: the log gets the summary, masked before it is
    // cut, and sizes. A failure's summary is often the failure text itself ("Tool panicked: ...").
    logging::log_warn(
        kAgentLogTarget, "Tool '{}' execution failed. Error: {} (stderr {} bytes). Arguments: <{} bytes>",
        name, base::text::redact_and_truncate(result.response_summary.value_or(""), kLoggedSummaryBytes),
        result.stderr_text.size(), args.size());
  }
  // The history gets the compact form to save tokens, with the indented one as a fallback. Each
  // stream may already hold 80,000 characters, so the whole can pass 160,000 and be cut again; the
  // marker then sits inside the JSON, which may no longer parse.
  auto compact = result.serialize();
  std::string content = truncate_tool_output(compact ? *compact : pretty, kToolMessageMaxChars);
  // `pretty` is moved only now because the line that builds `content` may still need it.
  records.push_back({name, std::move(pretty), result.success});
  agent.history.push_back({models::OpenAiRole::Tool, std::move(content), {}, {}, call.id});
}

}  // namespace libdrov::llm::agents
