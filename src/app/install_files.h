// Moving an update's files into the install: single paths, whole unpacked trees, and the
// executable, which is replaced atomically with a backup beside it. Links are moved as links and
// never followed or written through. Blocking file-system calls; any thread; no locks (one update
// at a time is the caller's rule).
//
// Failure texts: "Failed to move file from {} to {}" (the operating system's error as its cause);
// "Failed to backup current binary"; "Failed to replace binary, rolled back" when the executable
// was left as it was; "Failed to replace binary; the previous one is kept at {}" when it could not
// be put back; otherwise the operating system's error, "{text} (os error {n})".
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/error.h"

namespace libdrov::app {

// Renames `from` to `to`, replacing a file there. Across file systems (or where the rename meets
// a directory in the way) the file or link is copied to a sibling of `to` that is then renamed
// over it, and `from` is removed.
base::Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves every entry below `from` to the same relative place below `to`: directories are merged
// (created when missing), the entry at `executable` goes through replace_binary_with_backup, all
// else through move_path. The first failure stops the walk; what was moved stays moved.
base::Result<void> move_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::filesystem::path& executable);

// `executable` with its extension replaced by "old" (app -> app.old, app.bin -> app.old), or
// with ".old" added when that would be `executable` itself (app.old -> app.old.old).
std::filesystem::path backup_path(const std::filesystem::path& executable);

// Keeps the executable as its backup (a hard link, or a copy where links fail), gives the new file
// the executable's permission bits, and renames it over the executable.
base::Result<void> replace_binary_with_backup(const std::filesystem::path& executable,
                                              const std::filesystem::path& new_file);

// The file a path named before a replacement: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// After a failed replacement: success when `executable` is still `original`, or once the backup
// has been renamed back over it; else the operating system's error.
base::Result<void> restore_binary(const std::filesystem::path& executable,
                                  const std::filesystem::path& backup, const FileIdentity& original);

}  // namespace libdrov::app
