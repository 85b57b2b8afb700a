#include "session/core_event.h"

#include <cstddef>
#include <utility>

namespace libdrov::session {
namespace {

template <class T>
void put(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

const std::string& SharedSessionId::empty_text() {
  static const std::string empty;
  return empty;
}

CoreEvent make_core_event(std::string session_id, CoreEventType type, std::uint64_t ts_ms) {
  return make_core_event(SharedSessionId(std::move(session_id)), type, ts_ms);
}

CoreEvent make_core_event(SharedSessionId session_id, CoreEventType type, std::uint64_t ts_ms) {
  CoreEvent event;
  event.session_id = std::move(session_id);
  event.event_type = type;
  event.ts_ms = ts_ms;
  return event;
}

CoreEvent make_token_stats_event(SharedSessionId session_id, std::uint64_t seq, std::uint64_t ts_ms,
                                 const TokenStatsFigures& figures) {
  CoreEvent event = make_core_event(std::move(session_id), CoreEventType::TokenStats, ts_ms);
  event.seq = seq;
  const auto counts = token_counts(event);
  for (std::size_t i = 0; i < counts.size(); ++i) *counts[i] = figures.counts[i];
  event.token_estimated = figures.token_estimated;
  event.input_estimated = figures.input_estimated;
  return event;
}

void EventSink::deliver_token_stats(const SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                                    const TokenStatsFigures& figures) {
  deliver(make_token_stats_event(session_id, seq, ts_ms, figures), false);
}

void EventSink::deliver_text(const SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                             std::string_view text) {
  CoreEvent event = make_core_event(session_id, CoreEventType::Text, ts_ms);
  event.seq = seq;
  event.text = std::string(text);
  deliver(std::move(event), false);
}

nlohmann::json core_event_json(const CoreEvent& event) {
  nlohmann::json out = nlohmann::json::object();
  out["protocolVersion"] = event.protocol_version;
  out["sessionId"] = event.session_id.str();
  out["tsMs"] = event.ts_ms;
  out["eventType"] = std::string(core_event_type_name(event.event_type));
  put(out, "seq", event.seq);
  put(out, "text", event.text);
  put(out, "stage", event.stage);
  put(out, "toolOperation", event.tool_operation);
  put(out, "toolName", event.tool_name);
  put(out, "keyPath", event.key_path);
  put(out, "kind", event.kind);
  put(out, "argsSummary", event.args_summary);
  put(out, "inputSummary", event.input_summary);
  put(out, "responseSummary", event.response_summary);
  put(out, "outputSummary", event.output_summary);
  put(out, "success", event.success);
  if (event.confirm) {
    out["confirm"] = {{"requestId", event.confirm->request_id},
                      {"toolName", event.confirm->tool_name},
                      {"arguments", event.confirm->arguments},
                      {"kind", event.confirm->kind},
                      {"keyPath", event.confirm->key_path}};
  }
  put(out, "errorMessage", event.error_message);
  put(out, "inputTokens", event.input_tokens);
  put(out, "inputCachedTokens", event.input_cached_tokens);
  put(out, "outputTokens", event.output_tokens);
  put(out, "outputThinkingTokens", event.output_thinking_tokens);
  put(out, "cacheCreationInputTokens", event.cache_creation_input_tokens);
  put(out, "tokenEstimated", event.token_estimated);
  put(out, "inputEstimated", event.input_estimated);
  put(out, "sessionInputTokens", event.session_input_tokens);
  put(out, "sessionInputCachedTokens", event.session_input_cached_tokens);
  put(out, "sessionOutputTokens", event.session_output_tokens);
  put(out, "sessionOutputThinkingTokens", event.session_output_thinking_tokens);
  put(out, "sessionCacheCreationInputTokens", event.session_cache_creation_input_tokens);
  return out;
}

}  // namespace libdrov::session
