// The lock an edit of one file holds from its read to its rename, so that two edits never both
// start from the same old text. Threads of this process wait on a mutex per lock file; processes
// wait on an advisory `flock` of the sibling "<name>.lock" (mode 0600), a file apart from the one
// each edit renames a new file over. The holder removes the lock file before it lets go, so no
// file is left beside the edited one; a waiter that then holds a removed file tries again. Any
// thread; the wait is bounded, not cancellable. Lock order: the mutex, then the `flock`.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/error.h"

namespace libdrov::base::fs {

// How long the editors of the user's files wait for another edit to finish.
inline constexpr std::chrono::milliseconds kEditLockWait{10'000};

// Held for the whole edit; released, in this process and for the others, when destroyed.
class EditLock {
 public:
  struct Held;
  explicit EditLock(std::unique_ptr<Held> held);
  EditLock(EditLock&&) noexcept;
  EditLock& operator=(EditLock&&) noexcept;
  ~EditLock();

 private:
  std::unique_ptr<Held> held_;
};

// The lock file of `file`: beside the file that a chain of symbolic links at `file` ends at, which
// is the one an edit replaces.
std::filesystem::path edit_lock_path(const std::filesystem::path& file);

// Takes the lock of `file`, waiting at most `wait`; a missing directory is created as replace_file
// creates it. Fails with "Timed out after {} ms waiting for the lock {path}, which another edit
// holds", or with the operating system's error text when the lock file cannot be made or locked.
Result<EditLock> lock_for_edit(const std::filesystem::path& file,
                               std::chrono::milliseconds wait = kEditLockWait);

}  // namespace libdrov::base::fs
