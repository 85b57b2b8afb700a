/*
 * Runs a tool call so that anything its run throws ends as a failed ToolResult, and gives tool
 * objects their serial numbers from one process-wide counter. execute bundles the argument text,
 * the thread's settings and the start time into a ToolCall, passes it to the virtual run and, on a
 * throw, logs the failure and builds the crash result. The default summaries come from the shared
 * helpers of core_tool_base.
 */
#include "llm/tools/tool.h"

#include <atomic>
#include <exception>
#include <utility>

#include "base/text/redact_secrets.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/call_stop.h"
#include "llm/tools/path_policy.h"
#include "logging/logging.h"

namespace libdrov::llm::tools {
namespace {

constexpr std::string_view kLogTarget = "libdrov::llm::tools::tool";

// Relaxed increments are enough: each fetch_add still returns its own value, and no other memory
// is published through the counter.
std::atomic<std::uint64_t> next_serial{1};

}  // namespace

Tool::Serial::Serial() : value(next_serial.fetch_add(1, std::memory_order_relaxed)) {}

// Ignores the source's number and draws a new one, so a cache entry made under the old serial is
// not found for the newly assigned contents.
Tool::Serial& Tool::Serial::operator=(const Serial&) {
  value = next_serial.fetch_add(1, std::memory_order_relaxed);
  return *this;
}

nlohmann::json tool_definition(std::string_view name, std::string_view description,
                               nlohmann::json parameters) {
  nlohmann::json function = nlohmann::json::object();
  function["name"] = std::string(name);
  function["description"] = std::string(description);
  function["parameters"] = std::move(parameters);
  nlohmann::json out = nlohmann::json::object();
  out["function"] = std::move(function);
  out["type"] = "function";
  return out;
}

std::string Tool::input_summary(std::string_view raw_args) const {
  return builtin::default_input_summary(raw_args);
}

std::string Tool::output_summary(std::string_view output) const {
  return builtin::default_output_summary(output);
}

ToolResult Tool::execute(std::string_view raw_args, const base::runtime::Clock& clock) {
  const ToolCall call{raw_args, workspace_unrestricted(), clock, clock.now(), tool_call_stop()};
  // Stays as the text when the thrown object is not a std::exception, since catch (...) has no
  // message to read.
  std::string message = "unknown panic payload";
  try {
    return run(call);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  const std::string tool_name = name();
  // The text of an exception may quote what the tool read or ran, keys included.
  logging::log_error(kLogTarget, "[AGENT] Tool '{}' panicked: {}", tool_name,
                     base::text::redact_secrets(message));
  return tool_crash_result(tool_name, message);
}

}  // namespace libdrov::llm::tools
