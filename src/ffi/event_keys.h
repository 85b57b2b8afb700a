// The property names of event objects and the texts of the event types as JavaScript strings,
// made once per environment and read back once per batch of events, so that building an event
// object creates only its values. JavaScript thread only; the values live in the caller's
// handle scope.
#pragma once

#include <napi.h>

#include <array>
#include <cstddef>

#include "session/event_type.h"

namespace libdrov::ffi {

enum class EventKey : std::size_t {
  kProtocolVersion,
  kSessionId,
  kTsMs,
  kEventType,
  kSeq,
  kText,
  kStage,
  kToolOperation,
  kToolName,
  kKeyPath,
  kKind,
  kArgsSummary,
  kInputSummary,
  kResponseSummary,
  kOutputSummary,
  kSuccess,
  kConfirm,
  kErrorMessage,
  kInputTokens,
  kInputCachedTokens,
  kOutputTokens,
  kOutputThinkingTokens,
  kCacheCreationInputTokens,
  kTokenEstimated,
  kInputEstimated,
  kSessionInputTokens,
  kSessionInputCachedTokens,
  kSessionOutputTokens,
  kSessionOutputThinkingTokens,
  kSessionCacheCreationInputTokens,
  kRequestId,
  kArguments,
  kCount,
};

class EventKeys {
 public:
  // Throws Napi::Error when the strings cannot be made or read.
  explicit EventKeys(Napi::Env env);

  napi_value operator[](EventKey key) const { return keys_[static_cast<std::size_t>(key)]; }
  napi_value type_name(session::CoreEventType type) const { return types_[static_cast<std::size_t>(type)]; }

 private:
  std::array<napi_value, static_cast<std::size_t>(EventKey::kCount)> keys_{};
  std::array<napi_value, session::kCoreEventTypes.size()> types_{};
};

}  // namespace libdrov::ffi
