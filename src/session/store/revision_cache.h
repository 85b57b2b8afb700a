// What this process last wrote of a session's current revision: its messages and the running
// fingerprint after them, so that the next save of a grown history hashes only the new tail. An
// entry is a hint that a save checks against the meta row inside its transaction; anything that
// does not match falls back to reading the stored state. Bounded (64 sessions, least recently
// used first out, a byte budget); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/database.h"
#include "llm/models/message.h"
#include "session/store/fingerprint.h"

namespace libdrov::session::store {

inline constexpr std::size_t kRevisionCacheSessions = 64;
inline constexpr std::size_t kRevisionCacheBytes = std::size_t{64} << 20;

struct CachedRevision {
  std::string database;  // the connection's main file
  std::string session_id;
  std::int64_t revision = 0;
  std::string fingerprint;  // of `messages`, as the meta row stores it
  FingerprintState after_last;
  std::vector<llm::models::OpenAiMessage> messages;
  std::size_t bytes = 0;  // approximate size of `messages`, for the budget
};

// The cache key of a connection: its main file's path; empty for a database without a file
// (in-memory or temporary), which is never cached since two such connections are different
// databases.
std::string revision_cache_key(base::sqlite::Database& db);

// Removes and returns the entry, so a save that fails leaves no entry behind.
std::optional<CachedRevision> take_cached_revision(std::string_view database, std::string_view session_id);
// Stores the entry as the most recent one; an entry over the byte budget is dropped.
void keep_cached_revision(CachedRevision entry);
void forget_cached_revision(std::string_view database, std::string_view session_id);
void clear_revision_cache();
std::size_t revision_cache_size();

// The approximate bytes a message takes in an entry.
std::size_t cached_message_bytes(const llm::models::OpenAiMessage& message);

// True when the two lists have the same length and every pair has the same role, content, tool
// call id and tool calls, arguments compared by JSON type and exact value (1 and 1.0 differ, as
// do 0.0 and -0.0), so equal lists always have equal fingerprints. Reasoning text is ignored.
bool same_stored_messages(std::span<const llm::models::OpenAiMessage> cached,
                          std::span<const llm::models::OpenAiMessage> fresh);

}  // namespace libdrov::session::store
