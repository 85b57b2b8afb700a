#include "llm/tools/call_stop.h"

#include <utility>

namespace libdrov::llm::tools {
namespace {

thread_local std::stop_token t_stop;

}  // namespace

std::stop_token tool_call_stop() { return t_stop; }

ToolCallStopScope::ToolCallStopScope(std::stop_token stop)
    : previous_(std::exchange(t_stop, std::move(stop))) {}

ToolCallStopScope::~ToolCallStopScope() { t_stop = std::move(previous_); }

}  // namespace libdrov::llm::tools
