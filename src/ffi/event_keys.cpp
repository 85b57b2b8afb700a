#include "ffi/event_keys.h"

#include <string_view>

#include "ffi/env_state.h"

namespace libdrov::ffi {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(EventKey::kCount)> kKeyNames = {
    "protocolVersion",
    "sessionId",
    "tsMs",
    "eventType",
    "seq",
    "text",
    "stage",
    "toolOperation",
    "toolName",
    "keyPath",
    "kind",
    "argsSummary",
    "inputSummary",
    "responseSummary",
    "outputSummary",
    "success",
    "confirm",
    "errorMessage",
    "inputTokens",
    "inputCachedTokens",
    "outputTokens",
    "outputThinkingTokens",
    "cacheCreationInputTokens",
    "tokenEstimated",
    "inputEstimated",
    "sessionInputTokens",
    "sessionInputCachedTokens",
    "sessionOutputTokens",
    "sessionOutputThinkingTokens",
    "sessionCacheCreationInputTokens",
    "requestId",
    "arguments",
};

constexpr std::size_t kKeyCount = kKeyNames.size();
constexpr std::size_t kNameCount = kKeyCount + session::kCoreEventTypes.size();

void check(napi_env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

// The keys, then the type names; a plain array because Node-API 8 references objects only.
napi_value make_names(napi_env env) {
  napi_value array = nullptr;
  check(env, napi_create_array_with_length(env, kNameCount, &array));
  std::uint32_t index = 0;
  auto put = [&](std::string_view text) {
    napi_value name = nullptr;
    check(env, napi_create_string_utf8(env, text.data(), text.size(), &name));
    check(env, napi_set_element(env, array, index++, name));
  };
  for (std::string_view key : kKeyNames) put(key);
  for (session::CoreEventType type : session::kCoreEventTypes) put(session::core_event_type_name(type));
  return array;
}

napi_value names_of(napi_env env) {
  EnvState* state = env_state(env);
  if (state == nullptr) return make_names(env);
  napi_value array = nullptr;
  if (state->event_names != nullptr) {
    check(env, napi_get_reference_value(env, state->event_names, &array));
    if (array != nullptr) return array;
  }
  array = make_names(env);
  check(env, napi_create_reference(env, array, 1, &state->event_names));
  return array;
}

}  // namespace

EventKeys::EventKeys(Napi::Env env) {
  napi_value names = names_of(env);
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    check(env, napi_get_element(env, names, static_cast<std::uint32_t>(i), &keys_[i]));
  }
  for (session::CoreEventType type : session::kCoreEventTypes) {
    const auto i = static_cast<std::size_t>(type);
    check(env, napi_get_element(env, names, static_cast<std::uint32_t>(kKeyCount + i), &types_[i]));
  }
}

}  // namespace libdrov::ffi
