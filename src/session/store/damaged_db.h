// A damaged snapshot database: telling it apart from one that is only out of reach, and moving it
// aside so that a fresh one can take its place. The file and its WAL and shared-memory side files
// are renamed, never deleted, copied or written: "<name>.corrupt-<unix ms>", with "-wal" and
// "-shm" after that for the side files, and no existing file is ever replaced. Blocking; calling
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sqlite/database.h"

namespace libdrov::session::store {

// True for SQLite's result codes of a damaged file ("file is not a database", "database disk image
// is malformed"); busy, permission and I/O failures are not damage.
bool is_damage_code(int code);

// Runs "PRAGMA quick_check". None when the file is sound; otherwise the start of its report (or
// SQLite's error when the check met damage it could not get past). A failure when the check could
// not run for another reason (the file is locked, unreadable, ...); `db.last_error_code()` tells.
base::Result<std::optional<std::string>> find_damage(base::sqlite::Database& db);

// Moves `path`, then its "-wal" and "-shm" files where they exist, to the first free names of `now_ms`,
// `now_ms` + 1, ... (100 tries); returns the new path of the main file. A failure when `path` cannot
// be moved; a side file that cannot be moved stays where it is and is named in the failure.
base::Result<std::filesystem::path> move_damaged_aside(const std::filesystem::path& path,
                                                       std::int64_t now_ms);

// `path` with ".corrupt-<now_ms>" appended to its file name.
std::filesystem::path damaged_file_name(const std::filesystem::path& path, std::int64_t now_ms);

}  // namespace libdrov::session::store
