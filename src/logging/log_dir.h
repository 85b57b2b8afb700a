// Where the log files go: the `Logs` application directory, or, when that cannot be created, a
// private "drovane/logs" directory in the shared temporary directory.
#pragma once

#include <filesystem>
#include <optional>

namespace libdrov::logging {

// Creates `temp/drovane/logs` with both levels mode 0700 (an existing one of ours is tightened to
// 0700). None when either level cannot be created, is not a real directory (a symbolic link counts as
// not) or belongs to another user: anyone can plant a name in a shared temporary directory.
std::optional<std::filesystem::path> ensure_private_temp_log_dir(const std::filesystem::path& temp);

// `base::ensure_log_dir`, else the private directory in the process's temporary directory (the first
// of TMPDIR, TMP, TEMP and TEMPDIR that is set and not blank, else /tmp).
std::optional<std::filesystem::path> resolve_log_dir();

}  // namespace libdrov::logging
