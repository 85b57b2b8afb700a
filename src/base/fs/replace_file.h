// Replacing a file whole: the bytes go to a sibling temporary file created exclusively, are synced
// to disk and renamed onto the target, so a reader in any process sees the old file or the new one,
// never a mixture. Made for the files that hold the user's settings and keys. Safe from any
// thread; concurrent writers each use their own temporary file and the last rename wins.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace libdrov::base::fs {

// The sibling temporary path: `target` with its extension replaced by
// "{pid}-{counter}-{unix micros}.tmp", unique within the process.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Writes `bytes` to `target` through a temporary sibling. A symbolic link is followed and the file
// it leads to is replaced, the link kept. A missing parent directory is created (the innermost one
// with mode 0700); a file that existed keeps its permission bits, a new one gets 0600. On failure
// the temporary file is removed, the target is unchanged and the message is the operating system's
// error text ("Not a directory").
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace libdrov::base::fs
