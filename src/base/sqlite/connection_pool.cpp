#include "base/sqlite/connection_pool.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs/file_identity.h"
#include "base/runtime/runtime.h"

namespace libdrov::base::sqlite {
namespace {

std::string key_of(const std::filesystem::path& path) { return path.lexically_normal().string(); }

struct Idle {
  Connection* connection = nullptr;
  FileIdentity file;
};

// The idle connections by path. Immortal, so that a connection dropped by a thread that outlives
// static destruction still finds it; `closed` turns it into a plain closer once the process exits.
class Pool {
 public:
  // Whether the connection joined the idle ones; else it is closed.
  bool put(const std::string& path, Idle idle) {
    {
      std::lock_guard lock(mutex_);
      auto& list = idle_[path];
      if (!closed_ && list.size() < kMaxIdlePerFile) {
        list.push_back(idle);
        return true;
      }
    }
    Connection::close(idle.connection);
    return false;
  }

  std::optional<Idle> take(const std::string& path, const std::optional<FileIdentity>& file) {
    std::vector<Idle> stale;
    std::optional<Idle> found;
    {
      std::lock_guard lock(mutex_);
      auto at = idle_.find(path);
      if (at == idle_.end()) return std::nullopt;
      auto& list = at->second;
      while (!list.empty() && !found) {
        const Idle idle = list.back();
        list.pop_back();
        if (file && idle.file == *file) {
          found = idle;
        } else {
          stale.push_back(idle);
        }
      }
      if (list.empty()) idle_.erase(at);
    }
    for (const Idle& idle : stale) Connection::close(idle.connection);
    return found;
  }

  void close(const std::string& path) {
    std::vector<Idle> dropped;
    {
      std::lock_guard lock(mutex_);
      auto at = idle_.find(path);
      if (at == idle_.end()) return;
      dropped = std::move(at->second);
      idle_.erase(at);
    }
    for (const Idle& idle : dropped) Connection::close(idle.connection);
  }

  // The pool's own copy of `path`, which lives as long as the process: the context of the commit
  // hook of every connection to that file.
  const std::string& intern(const std::string& path) {
    std::lock_guard lock(mutex_);
    return *paths_.insert(path).first;
  }

  // A commit left the WAL of `path` long enough to checkpoint.
  void want_checkpoint(const std::string& path) {
    std::lock_guard lock(mutex_);
    wanted_.insert(path);
  }

  // Whether a checkpoint of `path` is wanted and none runs; it then runs until end_checkpoint.
  bool start_checkpoint(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (closed_ || running_.contains(path) || wanted_.erase(path) == 0) return false;
    running_.insert(path);
    return true;
  }

  CheckpointRunner runner() {
    std::lock_guard lock(mutex_);
    return runner_;
  }
  CheckpointRunner set_runner(CheckpointRunner runner) {
    std::lock_guard lock(mutex_);
    return std::exchange(runner_, std::move(runner));
  }

  // `again`: the checkpoint did not run, and is wanted still.
  void end_checkpoint(const std::string& path, bool again) noexcept {
    std::lock_guard lock(mutex_);
    running_.erase(path);
    if (again) {
      try {
        wanted_.insert(path);
      } catch (...) {
        // The next commit past the mark asks again.
      }
    }
  }

  std::size_t count(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto at = idle_.find(path);
    return at == idle_.end() ? 0 : at->second.size();
  }

  // Closes every idle connection (checkpointing each file's WAL as its last connection goes) and
  // closes every connection dropped after it.
  void drain() {
    std::map<std::string, std::vector<Idle>> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(idle_);
    }
    for (const auto& [path, list] : dropped) {
      for (const Idle& idle : list) Connection::close(idle.connection);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Idle>> idle_;  // guarded by mutex_
  bool closed_ = false;                            // guarded by mutex_
  std::set<std::string> paths_;                    // guarded by mutex_; never shrinks
  std::set<std::string> wanted_;                   // guarded by mutex_; WALs to checkpoint
  std::set<std::string> running_;                  // guarded by mutex_; being checkpointed now
  CheckpointRunner runner_;                        // guarded by mutex_; null: the blocking pool
};

// Drains the pool when the library's statics are destroyed: at exit, or when it is unloaded.
struct DrainAtExit {
  ~DrainAtExit();
};

Pool& pool() {
  static Pool* const instance = new Pool;
  static DrainAtExit drain;
  return *instance;
}

DrainAtExit::~DrainAtExit() { pool().drain(); }

int checkpoint_passive(sqlite3* handle, const char* schema) {
  return sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Checkpoints `path` through an idle connection, or one of its own while every connection is in
// use (a holder keeps its connection for as long as it lives). A file that cannot be opened
// leaves the checkpoint wanted, for the next commit or the next connection to come back.
void checkpoint_job(const std::string& path) noexcept {
  std::optional<Database> db;
  try {
    db = take_idle(path);
    if (!db) {
      if (auto opened = Database::open(path, {.create = false})) db.emplace(std::move(*opened));
    }
  } catch (...) {
  }
  if (db) checkpoint_passive(db->handle(), "main");
  pool().end_checkpoint(path, !db);
  // A pooled connection goes back after the mark is cleared, so a commit meanwhile is caught.
  db.reset();
}

void start_checkpoint_if_wanted(const std::string& path) noexcept {
  if (!pool().start_checkpoint(path)) return;
  try {
    std::move_only_function<void()> job = [path] { checkpoint_job(path); };
    if (CheckpointRunner runner = pool().runner()) {
      runner(std::move(job));
    } else {
      runtime::Runtime::shared().blocking().post(std::move(job));
    }
  } catch (...) {
    pool().end_checkpoint(path, true);
  }
}

// The WAL hook of a pooled connection, after each commit; `context` is the interned path. An
// attached database, or a WAL that no job has caught up with, is checkpointed here as SQLite's
// own hook does.
int on_commit(void* context, sqlite3* handle, const char* schema, int pages) {
  if (pages < kCheckpointPages) return SQLITE_OK;
  if (pages < kInlineCheckpointPages && std::string_view(schema) == "main") {
    try {
      const std::string& path = *static_cast<const std::string*>(context);
      pool().want_checkpoint(path);
      start_checkpoint_if_wanted(path);
      return SQLITE_OK;
    } catch (...) {
      // No memory to remember it: checkpoint now.
    }
  }
  checkpoint_passive(handle, schema);
  return SQLITE_OK;
}

}  // namespace

std::optional<Database> take_idle(const std::filesystem::path& path) {
  const std::string key = key_of(path);
  auto idle = pool().take(key, file_identity(key));
  if (!idle) return std::nullopt;
  return PoolAccess::revive(idle->connection, key, idle->file.device, idle->file.inode);
}

void pool_when_dropped(Database& db, const std::filesystem::path& path) {
  const std::string key = key_of(path);
  const auto file = file_identity(key);
  if (!file) return;
  const std::string& home = pool().intern(key);
  PoolAccess::set_home(db, key, file->device, file->inode);
  sqlite3_wal_hook(db.handle(), on_commit, const_cast<std::string*>(&home));
}

void close_when_dropped(Database& db) {
  PoolAccess::clear_home(db);
  // SQLite's own hook again, which checkpoints on the commit.
  if (db.handle() != nullptr) sqlite3_wal_autocheckpoint(db.handle(), kCheckpointPages);
}

void close_idle(const std::filesystem::path& path) { pool().close(key_of(path)); }

CheckpointRunner set_checkpoint_runner(CheckpointRunner runner) {
  return pool().set_runner(std::move(runner));
}

std::size_t idle_count(const std::filesystem::path& path) { return pool().count(key_of(path)); }

void PoolAccess::set_home(Database& db, std::string path, std::uint64_t device, std::uint64_t inode) {
  db.home_ = Database::PoolHome{std::move(path), device, inode};
}

void PoolAccess::clear_home(Database& db) { db.home_.reset(); }

Database PoolAccess::revive(Connection* connection, std::string path, std::uint64_t device,
                            std::uint64_t inode) {
  Database db(connection);
  set_home(db, std::move(path), device, inode);
  return db;
}

void PoolAccess::give_back(Database& db) noexcept {
  Connection* connection = db.connection_.release();
  const Database::PoolHome& home = *db.home_;
  // A connection inside a transaction, or with a statement left out, is not fit for the next user;
  // nor is one whose path names another file by now. Its kept statements go with it.
  const bool fit = sqlite3_get_autocommit(connection->handle()) != 0 && connection->idle() &&
                   file_identity(home.path) == FileIdentity{home.device, home.inode};
  if (!fit) {
    Connection::close(connection);
    return;
  }
  try {
    if (pool().put(home.path, Idle{connection, {home.device, home.inode}}))
      start_checkpoint_if_wanted(home.path);
  } catch (...) {
    Connection::close(connection);
  }
}

}  // namespace libdrov::base::sqlite
