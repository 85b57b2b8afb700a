// The records of the snapshot database: a saved session as written and loaded
// (`SessionSnapshot`), one metadata row as listed (`SnapshotMeta`), the summary the session
// listing returns, one row of the compaction history, and what identifies a session's stored
// live history (`StoredRevision`). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llm/models/message.h"

namespace libdrov::session::store {

struct SessionSnapshot {
  std::string session_id;
  std::string agent_mode;     // "plan" or "build"
  std::string approval_mode;  // "read-only", "agent" or "agent-full"
  std::vector<llm::models::OpenAiMessage> messages;
  std::optional<std::string> selected_rule_id;
  std::optional<std::string> title;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::int64_t created_at_ms = 0;  // 0 or less: the first save stores its own time
  std::int64_t updated_at_ms = 0;  // filled when loaded; ignored when saving
  std::uint16_t version = 2;

  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

struct SnapshotMeta {
  std::string session_id;
  std::int64_t version = 0;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::string agent_mode;
  std::string approval_mode;
  std::optional<std::string> selected_rule_id;
  std::optional<std::string> title;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::int64_t current_revision = 0;
  std::int64_t message_count = 0;
  std::int64_t compact_count = 0;
  std::optional<std::int64_t> last_compact_at_ms;
  std::optional<std::int64_t> last_compact_before_tokens;
  std::optional<std::int64_t> last_compact_after_tokens;

  friend bool operator==(const SnapshotMeta&, const SnapshotMeta&) = default;
};

// A `SnapshotMeta` without its compaction fields, as the saved-session listing returns it.
struct SavedSessionSummary {
  std::string session_id;
  std::uint16_t version = 0;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::string agent_mode;
  std::string approval_mode;
  std::optional<std::string> selected_rule_id;
  std::optional<std::string> title;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::int64_t current_revision = 0;
  std::int64_t message_count = 0;

  friend bool operator==(const SavedSessionSummary&, const SavedSessionSummary&) = default;
};

// The stored live history of a session as its meta row describes it. Every writer keeps the three
// in step with the rows, so two equal values mean the same stored messages; a process remembers
// the value it last loaded or saved to see whether another writer has been at the session since.
struct StoredRevision {
  std::int64_t revision = 0;
  std::int64_t message_count = 0;
  std::optional<std::string> fingerprint;  // none in rows written before fingerprints existed

  friend bool operator==(const StoredRevision&, const StoredRevision&) = default;
};

struct CompactHistoryEntry {
  std::int64_t compact_batch_id = 0;
  std::int64_t compact_at_ms = 0;
  std::int64_t message_count = 0;
  std::int64_t source_revision_id = 0;
  std::int64_t target_revision_id = 0;

  friend bool operator==(const CompactHistoryEntry&, const CompactHistoryEntry&) = default;
};

}  // namespace libdrov::session::store
