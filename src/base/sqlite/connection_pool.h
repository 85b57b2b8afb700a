// Idle connections kept open per file between uses. Opening a connection costs a file open, the
// pragmas and a parse of the schema, and dropping the last one checkpoints the WAL into the file
// and removes it, so a process that opens the file afresh for every save pays all of that each
// time. A connection marked here comes back, with the statements it keeps, when its `Database` is
// dropped outside a transaction with no statement left out (else it is closed), and `take_idle`
// hands it out again only while the path still names the file it was opened on: a file moved
// aside, removed or replaced is never written through an old connection. At most
// `kMaxIdlePerFile` wait per path; at exit the idle ones are closed. Thread-safe: a connection
// serves one thread at a time, and the pool's lock orders one user's last use before the next
// user's first.
//
// A marked connection's commit does not checkpoint the WAL, as SQLite's default hook would on the
// committing thread (for a 4 MB WAL, several milliseconds inside a save that a request waits
// for). A commit that leaves the WAL at `kCheckpointPages` or more starts a job on the shared
// blocking pool instead, one per file at a time, which checkpoints (passive, as SQLite's would)
// through an idle connection or one it opens. A checkpoint that could not run is started again by
// the next such commit or the next connection to come back; a WAL that reaches
// `kInlineCheckpointPages` all the same is checkpointed by the commit itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/sqlite/database.h"

namespace libdrov::base::sqlite {

inline constexpr std::size_t kMaxIdlePerFile = 4;
inline constexpr int kCheckpointPages = 1000;  // SQLite's own default
inline constexpr int kInlineCheckpointPages = 4 * kCheckpointPages;

// An idle connection to the file at `path`, or none (none waits, or the path names another file).
std::optional<Database> take_idle(const std::filesystem::path& path);

// Marks `db`, just opened on `path`, to come back to the pool when it is dropped, and moves its
// checkpoints off its commits. A path that names no file leaves `db` unmarked.
void pool_when_dropped(Database& db, const std::filesystem::path& path);

// Undoes `pool_when_dropped`: `db` is closed when dropped, for a connection found unfit to share,
// and checkpoints on its commits again.
void close_when_dropped(Database& db);

// Closes the idle connections to `path`, for a caller about to move or remove the file.
void close_idle(const std::filesystem::path& path);

// Where checkpoint jobs run: null (the default) posts them to the shared blocking pool; a test
// may keep them to run when it chooses. Returns the runner it replaces.
using CheckpointRunner = std::function<void(std::move_only_function<void()>)>;
CheckpointRunner set_checkpoint_runner(CheckpointRunner runner);

// The number of idle connections to `path`.
std::size_t idle_count(const std::filesystem::path& path);

// How a dropped `Database` reaches the pool; not for callers.
struct PoolAccess {
  static void give_back(Database& db) noexcept;
  static void set_home(Database& db, std::string path, std::uint64_t device, std::uint64_t inode);
  static void clear_home(Database& db);
  static Database revive(Connection* connection, std::string path, std::uint64_t device, std::uint64_t inode);
};

}  // namespace libdrov::base::sqlite
