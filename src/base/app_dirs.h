// Where the system keeps its files: the application directories and the two configuration file
// locations. Every path is computed afresh from the environment and the home directory on each call;
// nothing is cached. Callable from any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace libdrov::base {

enum class AppDirKind { Logs, Home, Cache, Data };

// The home directory: HOME when set and not empty (unchanged), else the current user's account
// entry when its home is not empty; none otherwise.
std::optional<std::filesystem::path> home_dir();

// The directory of `kind` under `home`, or relative to the current directory without a home.
std::filesystem::path app_dir_under(AppDirKind kind, const std::optional<std::filesystem::path>& home);

// The directory of `kind` for the current home directory. Creates nothing and never fails.
std::filesystem::path app_dir(AppDirKind kind);

// Creates the `Logs` directory with its missing parents and returns it; on failure "Failed to create
// log dir: {path}" with the operating system's error as the cause.
base::Result<std::filesystem::path> ensure_log_dir();

// Creates the parent directory of `file` with its missing parents; nothing to do for a bare file
// name. On failure "Failed to create parent dir: {parent}" with the operating system's error as the
// cause.
base::Result<void> ensure_parent_dir(const std::filesystem::path& file);

// The current working directory, or "." when it cannot be read.
std::filesystem::path current_dir_or_dot();

// DROVANE_CONFIG_FILE, else DROVANE_CONFIG_DIR/drovane.json, else the `Home` directory's
// drovane.json.
std::filesystem::path user_config_path();

// DROVANE_RUNTIME_CONFIG_FILE, else DROVANE_RUNTIME_CONFIG_DIR/drovane-runtime.json, else the `Home`
// directory's drovane-runtime.json.
std::filesystem::path runtime_config_path();

}  // namespace libdrov::base
