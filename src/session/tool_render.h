// Turns what the streaming text filter holds back into the text that is finally shown: pending
// ordinary text as it is, or an embedded tool-call block as a readable list of the calls and
// their arguments between the block's tags. Pure; never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace libdrov::session {

inline constexpr std::string_view kToolCallsOpenTag = "<agent_tool_calls_json>";
inline constexpr std::string_view kToolCallsCloseTag = "</agent_tool_calls_json>";

struct TextFilterState {
  std::string pending_text;  // ordinary text not yet sent
  std::string block_text;    // what followed the opening tag
  bool in_block = false;
  friend bool operator==(const TextFilterState&, const TextFilterState&) = default;
};

// Zero or one text to send; resets the state (a block's pending text is dropped, not sent).
std::vector<std::string> render_tool_calls_text(TextFilterState& state);

// The block text (without tags) rendered between the tags.
std::string render_tool_calls_block(std::string_view block_text);

}  // namespace libdrov::session
