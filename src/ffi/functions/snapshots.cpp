// The stored-session functions: preparing the snapshot database, reading a session's snapshot,
// metadata and compaction history, and saving, clearing, deleting, compacting and restoring it.
// Each is synchronous and blocks the JavaScript thread for its database work on a connection of
// its own (session/stored_sessions.h, session/stored_session_writes.h); none sets logging up.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/js_object.h"
#include "ffi/module_function.h"
#include "llm/models/message.h"
#include "session/stored_session_writes.h"
#include "session/stored_sessions.h"

namespace libdrov::ffi {

// CoreSessionSnapshot, CoreSessionMeta and CoreCompactHistoryEntry.
struct JsSnapshot {
  session::StoredSnapshot stored;
};
struct JsSessionMeta {
  session::store::SnapshotMeta meta;
};
struct JsCompactEntry {
  session::store::CompactHistoryEntry entry;
};

Napi::Value to_js(Napi::Env env, const std::optional<JsSnapshot>& value) {
  if (!value) return env.Null();
  const session::store::SessionSnapshot& s = value->stored.snapshot;
  return JsObject(env)
      .int64("version", s.version)
      .text("sessionId", s.session_id)
      .int64("createdAtMs", s.created_at_ms)
      .int64("updatedAtMs", s.updated_at_ms)
      .int64("currentRevision", value->stored.current_revision)
      .text("agentMode", s.agent_mode)
      .text("approvalMode", s.approval_mode)
      .text("selectedRuleId", s.selected_rule_id)
      .text("title", s.title)
      .text("providerId", s.provider_id)
      .text("modelId", s.model_id)
      .text("modelName", s.model_name)
      .text("messagesJson", llm::models::serialize_messages_json(s.messages))
      .value();
}

Napi::Value to_js(Napi::Env env, const JsSessionMeta& value) {
  const session::store::SnapshotMeta& m = value.meta;
  return JsObject(env)
      .text("sessionId", m.session_id)
      .int64("version", m.version)
      .int64("createdAtMs", m.created_at_ms)
      .int64("updatedAtMs", m.updated_at_ms)
      .int64("currentRevision", m.current_revision)
      .text("agentMode", m.agent_mode)
      .text("approvalMode", m.approval_mode)
      .text("selectedRuleId", m.selected_rule_id)
      .text("title", m.title)
      .text("providerId", m.provider_id)
      .text("modelId", m.model_id)
      .text("modelName", m.model_name)
      .int64("messageCount", m.message_count)
      .int64("compactCount", m.compact_count)
      .int64("lastCompactAtMs", m.last_compact_at_ms)
      .int64("lastCompactBeforeTokens", m.last_compact_before_tokens)
      .int64("lastCompactAfterTokens", m.last_compact_after_tokens)
      .value();
}

Napi::Value to_js(Napi::Env env, const std::optional<JsSessionMeta>& value) {
  return value ? to_js(env, *value) : env.Null();
}

Napi::Value to_js(Napi::Env env, const JsCompactEntry& value) {
  const session::store::CompactHistoryEntry& e = value.entry;
  return JsObject(env)
      .int64("compactBatchId", e.compact_batch_id)
      .int64("compactAtMs", e.compact_at_ms)
      .int64("messageCount", e.message_count)
      .int64("sourceRevisionId", e.source_revision_id)
      .int64("targetRevisionId", e.target_revision_id)
      .value();
}

namespace {

template <class To, class From>
base::Result<std::vector<To>> wrap_all(base::Result<std::vector<From>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<To> wrapped;
  wrapped.reserve(rows->size());
  for (From& row : *rows) wrapped.push_back(To{std::move(row)});
  return wrapped;
}

base::Result<void> init_session_snapshot_db() { return session::init_session_snapshot_db(); }

base::Result<std::optional<JsSnapshot>> load_session_snapshot(std::string session_id) {
  auto stored = session::load_stored_snapshot(session_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<JsSnapshot>();
  return std::optional<JsSnapshot>(JsSnapshot{std::move(**stored)});
}

base::Result<std::optional<JsSessionMeta>> load_session_meta(std::string session_id) {
  auto meta = session::load_stored_meta(session_id);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (!*meta) return std::optional<JsSessionMeta>();
  return std::optional<JsSessionMeta>(JsSessionMeta{std::move(**meta)});
}

base::Result<std::vector<JsSessionMeta>> list_session_snapshots() {
  return wrap_all<JsSessionMeta>(session::list_stored_sessions());
}

base::Result<std::vector<JsCompactEntry>> get_session_compact_history(std::string session_id) {
  return wrap_all<JsCompactEntry>(session::stored_compact_history(session_id));
}

base::Result<void> save_session_snapshot(
    std::string session_id, std::int64_t version, std::int64_t created_at_ms, std::int64_t updated_at_ms,
    std::string agent_mode, std::string approval_mode, std::optional<std::string> selected_rule_id,
    std::optional<std::string> title, std::optional<std::string> provider_id,
    std::optional<std::string> model_id, std::optional<std::string> model_name, std::string messages_json) {
  session::store::SessionSnapshot snapshot;
  snapshot.session_id = std::move(session_id);
  snapshot.version = static_cast<std::uint16_t>(version);  // the low 16 bits, as stored
  snapshot.created_at_ms = created_at_ms;
  snapshot.updated_at_ms = updated_at_ms;
  snapshot.agent_mode = std::move(agent_mode);
  snapshot.approval_mode = std::move(approval_mode);
  snapshot.selected_rule_id = std::move(selected_rule_id);
  snapshot.title = std::move(title);
  snapshot.provider_id = std::move(provider_id);
  snapshot.model_id = std::move(model_id);
  snapshot.model_name = std::move(model_name);
  return session::save_stored_session(session::SessionManager::shared(), std::move(snapshot), messages_json);
}

base::Result<void> clear_session_snapshot(std::string session_id) {
  return session::clear_stored_session(session::SessionManager::shared(), session_id);
}

base::Result<void> delete_session_snapshot(std::string session_id) {
  return session::delete_stored_session(session::SessionManager::shared(), session_id);
}

base::Result<std::int64_t> compact_session_snapshot(std::string session_id, std::string messages_json,
                                                    std::int64_t before_tokens, std::int64_t after_tokens) {
  return session::compact_stored_session(session::SessionManager::shared(), session_id, messages_json,
                                         before_tokens, after_tokens);
}

base::Result<void> restore_session_to_compact_version(std::string session_id, std::int64_t compact_batch_id) {
  return session::restore_stored_session(session::SessionManager::shared(), session_id, compact_batch_id);
}

constexpr ModuleFunction kLoadSessionMeta{"loadSessionMeta", "load_session_meta", 8,
                                          sync_function<load_session_meta, Log::No>};
constexpr ModuleFunction kLoadSessionSnapshot{"loadSessionSnapshot", "load_session_snapshot", 27,
                                              sync_function<load_session_snapshot, Log::No>};
constexpr ModuleFunction kSaveSessionSnapshot{"saveSessionSnapshot", "save_session_snapshot", 28,
                                              sync_function<save_session_snapshot, Log::No>};
constexpr ModuleFunction kClearSessionSnapshot{"clearSessionSnapshot", "clear_session_snapshot", 29,
                                               sync_function<clear_session_snapshot, Log::No>};
constexpr ModuleFunction kListSessionSnapshots{"listSessionSnapshots", "list_session_snapshots", 32,
                                               sync_function<list_session_snapshots, Log::No>};
constexpr ModuleFunction kDeleteSessionSnapshot{"deleteSessionSnapshot", "delete_session_snapshot", 34,
                                                sync_function<delete_session_snapshot, Log::No>};
constexpr ModuleFunction kCompactSessionSnapshot{"compactSessionSnapshot", "compact_session_snapshot", 37,
                                                 sync_function<compact_session_snapshot, Log::No>};
constexpr ModuleFunction kInitSessionSnapshotDb{"initSessionSnapshotDb", "init_session_snapshot_db", 40,
                                                sync_function<init_session_snapshot_db, Log::No>};
constexpr ModuleFunction kGetSessionCompactHistory{"getSessionCompactHistory", "get_session_compact_history",
                                                   46, sync_function<get_session_compact_history, Log::No>};
constexpr ModuleFunction kRestoreSessionToCompactVersion{
    "restoreSessionToCompactVersion", "restore_session_to_compact_version", 48,
    sync_function<restore_session_to_compact_version, Log::No>};

const RegisterFunction<kLoadSessionMeta> kLoadSessionMetaExport;
const RegisterFunction<kLoadSessionSnapshot> kLoadSessionSnapshotExport;
const RegisterFunction<kSaveSessionSnapshot> kSaveSessionSnapshotExport;
const RegisterFunction<kClearSessionSnapshot> kClearSessionSnapshotExport;
const RegisterFunction<kListSessionSnapshots> kListSessionSnapshotsExport;
const RegisterFunction<kDeleteSessionSnapshot> kDeleteSessionSnapshotExport;
const RegisterFunction<kCompactSessionSnapshot> kCompactSessionSnapshotExport;
const RegisterFunction<kInitSessionSnapshotDb> kInitSessionSnapshotDbExport;
const RegisterFunction<kGetSessionCompactHistory> kGetSessionCompactHistoryExport;
const RegisterFunction<kRestoreSessionToCompactVersion> kRestoreSessionToCompactVersionExport;

}  // namespace
}  // namespace libdrov::ffi
