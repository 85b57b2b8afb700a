// The session directories under the data directory and the backup of a session's `snapshot.json`
// before a compaction is stored: the file is moved, never copied, to "snapshot-{UTC time}.json"
// and never replaces an existing file. Blocking file and database work on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/store/seen_revision.h"
#include "session/store/snapshot.h"

namespace libdrov::session::store {

inline constexpr int kBackupNameAttempts = 100;

// The `sessions` directory inside the data directory.
std::filesystem::path sessions_root();

// The session's directory, or "session_id is empty", "session_id too long" (over 128 bytes) or
// "invalid session_id" (anything but ASCII letters, digits, "-" and "_"). Creates nothing.
base::Result<std::filesystem::path> validate_session_id(std::string_view session_id);

// "snapshot-%Y%m%d%H%M%S.json" of `time` in UTC.
std::string backup_file_name(std::chrono::system_clock::time_point time);

// Moves `from` to `to` unless `to` exists: true when moved, false when the name is taken, a
// failure for any other error. The check and the move are one step where the file system allows
// (an exclusive rename, else a hard link followed by removing `from`).
base::Result<bool> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The hard-link way alone, for file systems that refuse the exclusive rename.
base::Result<bool> move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `session_dir/snapshot.json` aside to the first free name of `now`, `now` + 1 s, ... (100
// names); none when there is no such file. Failures: "failed to create session directory",
// "failed to backup snapshot.json", "failed to find available backup filename for snapshot.json".
base::Result<std::optional<std::filesystem::path>> backup_snapshot_file(
    const std::filesystem::path& session_dir, std::chrono::system_clock::time_point now);

// Stores the compacted history `live.messages` of a live session as a new revision, after moving
// its `snapshot.json` aside; returns the backup path, or none when no backup was made. `live` is
// none when the session is no longer live: then nothing is moved or written and the result is none.
// Failures "Failed to backup snapshot: {}" (the database untouched) or "Failed to persist
// compacted session snapshot: {}", filled with the outermost failure text (with the database's
// path and cause when it cannot be opened); a backup that was made stays in place when the
// database step fails. With `seen`, the database step runs under its lock and remembers the new
// revision; a compaction that is not stored makes it forget the stored one, so the next save keeps
// that history as an archived revision instead of rewriting it.
base::Result<std::optional<std::string>> archive_compaction_with_backup(std::optional<SessionSnapshot> live,
                                                                        std::uint32_t tokens_before,
                                                                        std::uint32_t tokens_after,
                                                                        SeenRevision* seen = nullptr);
base::Result<std::optional<std::string>> archive_compaction_with_backup(
    std::optional<SessionSnapshot> live, std::uint32_t tokens_before, std::uint32_t tokens_after,
    std::chrono::system_clock::time_point now, SeenRevision* seen = nullptr);

}  // namespace libdrov::session::store
