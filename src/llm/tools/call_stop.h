// The stop token of the tool call running on the calling thread, so that a tool whose work waits
// (a shell command, a search, an MCP request) ends when its call is cancelled or times out.
// Set by whoever runs Tool::execute on a thread (the session's tool gateway, the agent's default
// runner); a token that can never stop until then. Not inherited by new threads. Tool::execute
// reads it once into ToolCall::stop, and tools take it from there.
#pragma once

#include <stop_token>

namespace libdrov::llm::tools {

std::stop_token tool_call_stop();

// Sets the calling thread's token for its lifetime and puts the previous one back after.
class ToolCallStopScope {
 public:
  explicit ToolCallStopScope(std::stop_token stop);
  ~ToolCallStopScope();
  ToolCallStopScope(const ToolCallStopScope&) = delete;
  ToolCallStopScope& operator=(const ToolCallStopScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace libdrov::llm::tools
