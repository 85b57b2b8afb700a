// The interface every agent tool implements (built-in tools and MCP tools alike) and the
// function-calling definition offered to a model. Operations other than `execute` are pure
// reads; `execute` blocks and never throws: every problem of a call is a ToolResult with success
// false, and so is anything a tool throws.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/runtime/clock.h"
#include "llm/tools/tool_kind.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::tools {

// {"function": {"description", "name", "parameters"}, "type": "function"}; `parameters` is the
// tool's JSON schema of type "object".
nlohmann::json tool_definition(std::string_view name, std::string_view description,
                               nlohmann::json parameters);

// One call as a tool runs it: the argument text the model wrote, the calling thread's
// unrestricted flag (path_policy.h) and stop token (call_stop.h) read once on entry, and the
// clock the call is timed by with the instant it began. Lives for the duration of the run.
struct ToolCall {
  std::string_view raw_args;
  bool unrestricted = false;
  const base::runtime::Clock& clock;
  base::runtime::Instant start;
  std::stop_token stop;  // requested when the call is cancelled or runs past its limit

  base::runtime::Duration elapsed() const { return clock.now() - start; }
};

class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual ToolKind kind() const = 0;
  virtual ToolOperation operation() const = 0;
  // The second operation slot callers may name; it always answers operation().
  ToolOperation tool_operation() const { return operation(); }
  // The short text naming what one call works on; `unrestricted` is the path-policy setting of
  // the call. Never fails: unusable arguments give "*" or the raw trimmed text.
  virtual std::string key_path(std::string_view raw_args, bool unrestricted) const = 0;
  // default_input_summary and default_output_summary unless a tool has reason to differ.
  virtual std::string input_summary(std::string_view raw_args) const;
  virtual std::string output_summary(std::string_view output) const;
  // Built afresh on each call from the tool's name and description.
  virtual nlohmann::json definition() const = 0;
  // Runs one call on the calling (blocking) thread with that thread's unrestricted flag, timed by
  // `clock`, which must outlive the call. What the tool's run throws is caught here, the one
  // place for every tool, and ends the call as tool_crash_result.
  ToolResult execute(std::string_view raw_args,
                     const base::runtime::Clock& clock = base::runtime::steady_clock());
  // An independent copy: texts and lists copied, shared handles shared.
  virtual std::unique_ptr<Tool> clone_box() const = 0;

  // A number that no other tool object of the process has had, copies included. A tool's
  // definition is fixed when it is built, so a cache of definitions can key on it; an address
  // could be reused once a tool is gone.
  std::uint64_t serial() const { return serial_.value; }

 private:
  // Every construction and every assignment takes a new number.
  struct Serial {
    Serial();
    Serial(const Serial&) : Serial() {}
    Serial& operator=(const Serial&);
    std::uint64_t value;
  };

  virtual ToolResult run(const ToolCall& call) = 0;

  Serial serial_;
};

}  // namespace libdrov::llm::tools
