#include "base/sqlite/connection_pool.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/file_identity.h"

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
  void put(const std::string& path, Idle idle) {
    {
      std::lock_guard lock(mutex_);
      auto& list = idle_[path];
      if (!closed_ && list.size() < kMaxIdlePerFile) {
        list.push_back(idle);
        return;
      }
    }
    Connection::close(idle.connection);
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
  PoolAccess::set_home(db, key, file->device, file->inode);
}

void close_when_dropped(Database& db) { PoolAccess::clear_home(db); }

void close_idle(const std::filesystem::path& path) { pool().close(key_of(path)); }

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
    pool().put(home.path, Idle{connection, {home.device, home.inode}});
  } catch (...) {
    Connection::close(connection);
  }
}

}  // namespace libdrov::base::sqlite
