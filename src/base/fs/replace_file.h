// Replacing a file whole: the bytes go to a sibling temporary file created exclusively, are synced
// to disk and renamed onto the target, so a reader in any process sees the old file or the new one,
// never a mixture. `replace_file` is made for the files that hold the user's settings and keys,
// `rewrite_file` for the files the tools change on the model's behalf. Safe from any thread; concurrent
// writers each use their own temporary file and the last rename wins.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace libdrov::base::fs {

// The sibling temporary path: `target` with its extension replaced by
// "{pid}-{counter}-{unix micros}.tmp", unique within the process.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// The file a chain of symbolic links at `target` ends at, which need not exist yet: the file that
// replace_file and rewrite_file replace. Fails with "Too many levels of symbolic links" past 40.
Result<std::filesystem::path> final_link_target(const std::filesystem::path& target);

// Creates the missing parent directory of `file` as replace_file does, the innermost one with
// mode 0700; a failure is left for the file's own open to report.
void ensure_private_parent(const std::filesystem::path& file);

// Writes `bytes` to `target` through a temporary sibling. A symbolic link is followed and the file
// it leads to is replaced, the link kept. A missing parent directory is created (the innermost one
// with mode 0700); a file that existed keeps its permission bits, a new one gets 0600. On failure
// the temporary file is removed, the target is unchanged and the message is the operating system's
// error text ("Not a directory").
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

// Writes `bytes` as the whole content of one of the user's own files, the same way: symbolic links
// followed, the bytes synced, then renamed onto the file, which keeps an existing file's owner and
// permission bits; a file the caller may not write is refused, a new file gets 0666 less the umask,
// and its parent must exist. A file with several hard links, or one whose owner or directory
// forbids the rename, is written in place, after the room for the new bytes has been reserved. On
// failure the message is the operating system's error text, and the file is unchanged unless a
// write in place failed after that reservation.
Result<void> rewrite_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace libdrov::base::fs
