/*
 * Puts a compaction away in a fixed order: the session id is checked and becomes a directory, the
 * `snapshot.json` in it is moved to a timestamped name, and then the new history goes to the
 * database. The move falls from an exclusive rename to a hard link to a plain rename, and a taken
 * name sends the search on to the next second. The file step runs outside the lock of
 * `SeenRevision`, the database step inside it. Once a live session is given, a failure of either
 * step resets the remembered revision and success replaces it.
 */
#include "session/store/snapshot_backup.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "base/app_dirs.h"
#include "session/store/compaction_archive.h"
#include "session/store/fingerprint.h"
#include "session/store/snapshot_db.h"

namespace libdrov::session::store {
namespace {

using base::Result;

// The id becomes a single path component, so it stays well under the 255 bytes Linux file systems
// commonly allow for a name; 128 bytes pass, 129 fail.
constexpr std::size_t kMaxSessionIdBytes = 128;
constexpr std::string_view kSnapshotFileName = "snapshot.json";

// Spelled-out ASCII ranges do not depend on the locale and reject every byte of a multi-byte UTF-8
// character. Without "." and "/" an id can neither be ".." nor name a deeper path.
bool is_session_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

base::Error errno_error(int code) { return base::Error(std::generic_category().message(code)); }

// The text of a failure as the caller reports it: its own message, without the causes.
std::string outermost(const base::Error& error) { return error.message; }

}  // namespace

std::filesystem::path sessions_root() { return base::app_dir(base::AppDirKind::Data) / "sessions"; }

Result<std::filesystem::path> validate_session_id(std::string_view session_id) {
  if (session_id.empty()) return base::fail("session_id is empty");
  if (session_id.size() > kMaxSessionIdBytes) return base::fail("session_id too long");
  for (const char c : session_id) {
    if (!is_session_id_char(c)) return base::fail("invalid session_id");
  }
  // Joined only after the check: an absolute right-hand side would replace the root instead of
  // extending it.
  return sessions_root() / std::string(session_id);
}

std::string backup_file_name(std::chrono::system_clock::time_point time) {
  // Whether a fraction of a second is cut or rounded here is up to the library, which is why
  // `backup_snapshot_file` passes whole seconds.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) return "snapshot-00000000000000.json";
  char buffer[64];
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 2024-03-05 07:08:09 UTC gives
  // "snapshot-20240305070809.json". Fixed-width fields make the names sort by time.
  std::snprintf(buffer, sizeof buffer, "snapshot-%04d%02d%02d%02d%02d%02d.json", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

Result<bool> move_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Creating a link fails with EEXIST when the name is taken, so test and claim are one step.
  // Until the unlink below both names lead to the same file, and its content stays reachable
  // throughout.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(errno_error(errno));
  }
  if (::unlink(from.c_str()) != 0) {
    // Saved first, because the cleanup unlink may overwrite `errno` and the caller needs the
    // reason of the first failure.
    const int code = errno;
    // Keep exactly one name: undo the link so the original stays where it was.
    (void)::unlink(to.c_str());
    return std::unexpected(errno_error(code));
  }
  return true;
}

Result<bool> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int code = errno;
  if (code == EEXIST) return false;
  // These three codes are taken to mean that the exclusive rename is not supported here; any other
  // error is final and no fallback is tried.
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return std::unexpected(errno_error(code));
  auto linked = move_by_link(from, to);
  // Tests for a result, not for true: a taken name (false) is also an answer and returns here.
  // Only an error goes on to the plain rename.
  if (linked) return linked;
  // Neither exclusive way is available here: test, then rename, accepting the small window.
  std::error_code ec;
  if (std::filesystem::exists(to, ec)) return false;
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_error(errno));
  return true;
}

Result<std::optional<std::filesystem::path>> backup_snapshot_file(const std::filesystem::path& session_dir,
                                                                  std::chrono::system_clock::time_point now) {
  const auto snapshot = session_dir / kSnapshotFileName;
  std::error_code ec;
  if (!std::filesystem::exists(snapshot, ec)) return std::optional<std::filesystem::path>();
  if (!std::filesystem::exists(session_dir, ec)) {
    std::filesystem::create_directories(session_dir, ec);
    if (ec) return base::fail("failed to create session directory", base::Error(ec.message()));
  }
  // With `now` at 12:00:00.700 the first name is for 12:00:00, then 12:00:01, and the last for
  // 12:01:39. A name may therefore lie ahead of the real time.
  const auto start = std::chrono::floor<std::chrono::seconds>(now);
  for (int k = 0; k < kBackupNameAttempts; ++k) {
    const auto candidate = session_dir / backup_file_name(start + std::chrono::seconds(k));
    // Only skips names already known to be taken. The move below decides, and when it finds the
    // name taken in the meantime the loop goes on too.
    if (std::filesystem::exists(candidate, ec)) continue;
    auto moved = move_without_replacing(snapshot, candidate);
    if (!moved) return base::fail("failed to backup snapshot.json", moved.error());
    if (*moved) return std::optional<std::filesystem::path>(candidate);
  }
  return base::fail("failed to find available backup filename for snapshot.json");
}

Result<std::optional<std::string>> archive_compaction_with_backup(std::optional<SessionSnapshot> live,
                                                                  std::uint32_t tokens_before,
                                                                  std::uint32_t tokens_after,
                                                                  SeenRevision* seen) {
  return archive_compaction_with_backup(std::move(live), tokens_before, tokens_after,
                                        std::chrono::system_clock::now(), seen);
}

Result<std::optional<std::string>> archive_compaction_with_backup(std::optional<SessionSnapshot> live,
                                                                  std::uint32_t tokens_before,
                                                                  std::uint32_t tokens_after,
                                                                  std::chrono::system_clock::time_point now,
                                                                  SeenRevision* seen) {
  // Leaves before `seen` is touched, so the remembered revision survives when there is no live
  // session.
  if (!live) return std::optional<std::string>();
  // The caller's live history is the compaction whether or not it is stored. When it is not, the
  // stored revision is no longer one that history continues, and the next save must not rewrite
  // it in place: forgetting it makes that save keep it as an archived revision.
  const auto not_stored = [&](std::string message, const base::Error& cause) {
    // Takes the lock of `seen`, whose mutex is not recursive. It must not be called from `store`
    // below, which already runs under that lock and resets `last` directly.
    if (seen != nullptr) seen->with([](std::optional<StoredRevision>& last) { last.reset(); });
    return base::fail(std::move(message), cause);
  };
  auto session_dir = validate_session_id(live->session_id);
  if (!session_dir)
    return not_stored("Failed to backup snapshot: " + outermost(session_dir.error()), session_dir.error());
  auto backup = backup_snapshot_file(*session_dir, now);
  if (!backup) return not_stored("Failed to backup snapshot: " + outermost(backup.error()), backup.error());

  // The history travels separately from the other session fields. The clear leaves
  // `live->messages` definitely empty, since a moved-from vector has no specified content.
  auto compacted = std::move(live->messages);
  live->messages.clear();
  auto store = [&](std::optional<StoredRevision>& last) -> Result<void> {
    auto db = get_snapshot_db();
    if (!db) {
      last.reset();
      return std::unexpected(
          snapshot_db_unavailable(db.error(), "Failed to persist compacted session snapshot: "));
    }
    // Count and fingerprint are taken before `compacted` is moved into the archive call;
    // afterwards they could no longer be computed from it. The move also means `store` can run
    // only once.
    const auto count = static_cast<std::int64_t>(compacted.size());
    std::string fingerprint = revision_fingerprint(compacted);
    auto batch = archive_compacted_messages(*db, &*live, live->session_id, std::move(compacted),
                                            tokens_before, tokens_after);
    if (!batch) {
      last.reset();
      return base::fail(
          "Failed to persist compacted session snapshot: failed to compact session snapshot in database",
          batch.error());
    }
    last = StoredRevision{*batch, count, std::move(fingerprint)};
    return {};
  };
  // Without a tracker the same step runs unlocked and its outcome lands in a local that is
  // dropped.
  std::optional<StoredRevision> untracked;
  auto stored = seen != nullptr ? seen->with(store) : store(untracked);
  if (!stored) return std::unexpected(stored.error());
  // The outer `Result` was checked above; this tests the optional inside it, empty when there was
  // no `snapshot.json`. The path is returned only once the database step has succeeded.
  if (!*backup) return std::optional<std::string>();
  return std::optional<std::string>((*backup)->string());
}

}  // namespace libdrov::session::store
