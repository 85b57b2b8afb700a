// What this process last loaded or saved of one live session's stored revision, shared by
// everything that saves the session. A save runs under its lock from reading the value to
// writing back what it stored, so saves of one session in one process never interleave and each
// compares the row with what the process really wrote last. Any thread; the lock is held across
// the save's database work and nothing else is locked meanwhile.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "session/store/snapshot.h"

namespace libdrov::session::store {

class SeenRevision {
 public:
  // None: the process found no stored row for the session (or could not read it), or its live
  // history no longer continues the stored one (a compaction that was not stored).
  explicit SeenRevision(std::optional<StoredRevision> seen = std::nullopt) : seen_(std::move(seen)) {}
  SeenRevision(const SeenRevision&) = delete;
  SeenRevision& operator=(const SeenRevision&) = delete;

  // Runs `save(std::optional<StoredRevision>& seen)` under the lock; `save` updates `seen` when it
  // has stored something.
  template <class F>
  auto with(F&& save) {
    const std::lock_guard lock(mutex_);
    return save(seen_);
  }

 private:
  std::mutex mutex_;
  std::optional<StoredRevision> seen_;  // guarded by mutex_
};

}  // namespace libdrov::session::store
