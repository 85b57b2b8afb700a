// The kinds of event a session sends to its subscriber, in the order the front end knows them.
#pragma once

#include <array>
#include <string_view>

namespace libdrov::session {

enum class CoreEventType {
  Text,
  StageStart,
  StageEnd,
  ToolStart,
  ToolOutput,
  ToolEnd,
  TokenStats,
  End,
  ConfirmationRequested,
  Error,
};

inline constexpr std::array kCoreEventTypes = {
    CoreEventType::Text,       CoreEventType::StageStart, CoreEventType::StageEnd,
    CoreEventType::ToolStart,  CoreEventType::ToolOutput, CoreEventType::ToolEnd,
    CoreEventType::TokenStats, CoreEventType::End,        CoreEventType::ConfirmationRequested,
    CoreEventType::Error,
};

// The member's own name, which is also its value on the JavaScript side.
constexpr std::string_view core_event_type_name(CoreEventType type) {
  switch (type) {
    case CoreEventType::Text: return "Text";
    case CoreEventType::StageStart: return "StageStart";
    case CoreEventType::StageEnd: return "StageEnd";
    case CoreEventType::ToolStart: return "ToolStart";
    case CoreEventType::ToolOutput: return "ToolOutput";
    case CoreEventType::ToolEnd: return "ToolEnd";
    case CoreEventType::TokenStats: return "TokenStats";
    case CoreEventType::End: return "End";
    case CoreEventType::ConfirmationRequested: return "ConfirmationRequested";
    case CoreEventType::Error: return "Error";
  }
  return "Error";
}

}  // namespace libdrov::session
