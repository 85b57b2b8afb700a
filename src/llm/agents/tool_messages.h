// Every finished tool call becomes one normalised ToolResult, whatever came back (a failure, a
// ToolResult, or a text: ToolResult or ToolOutput JSON, other JSON, plain text), and long texts
// are cut by characters around a marker. Pure functions (they read the calling thread's unrestricted flag);
// they never fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "llm/agents/tool_executor.h"
#include "llm/tools/tool.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::agents {

inline constexpr std::size_t kToolMessageMaxChars = 160'000;
inline constexpr std::size_t kToolStreamMaxChars = 80'000;
inline constexpr std::size_t kTruncationHeadChars = 20'000;

// The text when it has at most `max_chars` characters; otherwise its first 20,000 characters, a
// marker with the original count, and its last `max_chars - 20,000` characters.
std::string truncate_tool_output(std::string_view text, std::size_t max_chars);

// The ToolResult of one call. `tool` may be null (no tool of that name); `outcome` is what the
// run returned or its failure. A tool's own result comes out as its JSON text read back would.
tools::ToolResult tool_result_to_message(const tools::Tool* tool, std::string_view tool_name,
                                         std::string_view raw_args, tools::ToolKind kind,
                                         tools::ToolOperation operation, base::Result<ToolReply> outcome);

}  // namespace libdrov::llm::agents
