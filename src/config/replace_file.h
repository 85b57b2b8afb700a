// Replacing a configuration file whole: the bytes go to a sibling temporary file (mode 0600),
// are synced to disk and renamed onto the target, so a reader in any process sees the old file
// or the new one, never a mixture. Safe from any thread; concurrent writers each use their own
// temporary file and the last rename wins.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace libdrov::config {

// The sibling temporary path: `target` with its extension replaced by
// "{pid}-{counter}-{unix micros}.tmp", unique within the process.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Writes `bytes` to `target` through temporary_sibling(target). A missing parent directory is
// created (the innermost one with mode 0700); the new file keeps no more permission than an
// existing target had, and never more than 0600. On failure the temporary file is removed, the
// target is unchanged and the message is the operating system's error text.
base::Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace libdrov::config
