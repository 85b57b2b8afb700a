// The token statistics functions: resetting and reading the running totals of the token-usage
// database (synchronous, each on a connection of its own, blocking the JavaScript thread for its
// statements) and the context figures of a live session (asynchronous; waits for the session's
// agent). Totals cross as decimal strings, since they are unsigned 64-bit.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/device_id.h"
#include "ffi/js_object.h"
#include "ffi/module_function.h"
#include "llm/billing/token_totals.h"
#include "llm/billing/tracker.h"
#include "session/token_display.h"

namespace libdrov::ffi {

// CoreTokenTotals, CoreModelTokenStats and CoreTokenDisplayStats.
struct JsTokenTotals {
  llm::billing::UserTokenTotals totals;
};
struct JsTokenDisplayStats {
  session::TokenDisplayStats stats;
};

namespace {

// The eight (or, for the device, the seven numeric) keys of one totals row, as decimal strings.
JsObject& totals_fields(JsObject& object, const llm::billing::TokenTotalsRow& row) {
  return object.text("inputTotal", std::to_string(row.input_total))
      .text("outputTotal", std::to_string(row.output_total))
      .text("inputCacheReadTotal", std::to_string(row.input_cache_read_total))
      .text("inputCacheWriteTotal", std::to_string(row.input_cache_write_total))
      .text("inputCacheTotal", std::to_string(row.input_cache_total()))
      .text("outputCacheTotal", std::to_string(row.output_cache_total))
      .text("updatedAtMs", std::to_string(row.updated_at_ms));
}

}  // namespace

Napi::Value to_js(Napi::Env env, const JsTokenTotals& value) {
  JsObject object(env);
  object.text("deviceId", value.totals.device.key);
  totals_fields(object, value.totals.device);
  object.set("modelStats", js_array(env, value.totals.models, [](Napi::Env e, const auto& row) -> napi_value {
               JsObject model(e);
               model.text("modelName", row.key);
               return totals_fields(model, row).value();
             }));
  return object.value();
}

Napi::Value to_js(Napi::Env env, const std::optional<JsTokenDisplayStats>& value) {
  if (!value) return env.Null();
  const session::TokenDisplayStats& s = value->stats;
  return JsObject(env)
      .uint32("inputTokens", s.input_tokens)
      .uint32("inputCachedTokens", s.input_cached_tokens)
      .uint32("effectiveInputTokens", s.effective_input_tokens)
      .uint32("effectiveOutputTokens", s.effective_output_tokens)
      .uint32("requestTotal", s.request_total)
      .uint32("contextWindow", s.context_window)
      .uint32("contextBudgetTokens", s.context_budget_tokens)
      .uint32("sessionEstimatedTokens", s.session_estimated_tokens)
      .uint32("triggerTokens", s.trigger_tokens)
      .uint32("hysteresisTriggerTokens", s.hysteresis_trigger_tokens)
      .uint32("targetTokens", s.target_tokens)
      .boolean("overTrigger", s.over_trigger)
      .boolean("overHysteresisTrigger", s.over_hysteresis_trigger)
      .value();
}

namespace {

base::Result<void> clear_token_records() {
  auto db = llm::billing::open_token_usage_db();
  if (!db) return std::unexpected(std::move(db.error()));
  std::lock_guard lock((*db)->mutex());
  return llm::billing::clear_token_records((*db)->database(),
                                           static_cast<std::int64_t>(llm::billing::unix_time_ms()));
}

base::Result<JsTokenTotals> get_user_token_totals() {
  const std::string device_id = app::load_or_create_device_id();
  auto db = llm::billing::open_token_usage_db();
  if (!db) return std::unexpected(std::move(db.error()));
  std::lock_guard lock((*db)->mutex());
  auto totals = llm::billing::read_user_token_totals((*db)->database(), device_id);
  if (!totals) return std::unexpected(std::move(totals.error()));
  return JsTokenTotals{std::move(*totals)};
}

base::Result<std::optional<JsTokenDisplayStats>> get_token_display_stats(std::string session_id) {
  auto stats = session::token_display_stats(session::SessionManager::shared(), session_id);
  if (!stats) return std::unexpected(std::move(stats.error()));
  if (!*stats) return std::optional<JsTokenDisplayStats>();
  return std::optional<JsTokenDisplayStats>(JsTokenDisplayStats{**stats});
}

constexpr ModuleFunction kClearTokenRecords{"clearTokenRecords", "clear_token_records", 14,
                                            sync_function<clear_token_records, Log::Yes>};
constexpr ModuleFunction kGetUserTokenTotals{"getUserTokenTotals", "get_user_token_totals", 22,
                                             sync_function<get_user_token_totals, Log::Yes>};
constexpr ModuleFunction kGetTokenDisplayStats{"getTokenDisplayStats", "get_token_display_stats", 35,
                                               async_function<get_token_display_stats, Log::No>};

const RegisterFunction<kClearTokenRecords> kClearTokenRecordsExport;
const RegisterFunction<kGetUserTokenTotals> kGetUserTokenTotalsExport;
const RegisterFunction<kGetTokenDisplayStats> kGetTokenDisplayStatsExport;

}  // namespace
}  // namespace libdrov::ffi
