// The user configuration file drovane.json as one generic JSON object, for the functions that
// edit its provider list and its MCP server map: read whole, changed, and written back whole with
// every member they do not touch kept. A file that exists but does not read or parse is never
// rewritten. Every edit holds the file's edit lock from its read to its write, so edits made at
// once by threads or processes each keep the others' changes. Callable from any thread.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/fs/edit_lock.h"

namespace libdrov::config {

// The file's root object; none when the file's metadata cannot be read (normally: it does not
// exist). A valid JSON value that is not an object reads as an empty object. Fails with "Failed
// to read user config: {}" or "Failed to parse user config: {}".
base::Result<std::optional<nlohmann::json>> read_user_file_root();

// read_user_file_root for a caller that writes the root back. A root that is an array (the file's
// array form of a provider list and a server map, which loading reads) fails with "Failed to parse
// user config: {}" instead of reading as an empty object, so no edit replaces those entries; so
// does a file that repeats a key where loading refuses it, with loading's message.
base::Result<std::optional<nlohmann::json>> read_user_file_root_to_rewrite();

// The lock an edit holds from its read to its write (base/fs/edit_lock.h), for an edit that may
// create the file: the parent directory is made first ("Failed to create config dir: {}"). Fails
// with "Failed to write user config: {}" when another edit holds the lock past the wait or the
// lock file cannot be made; the file is then not read. Not reentrant: one per edit.
base::Result<base::fs::EditLock> lock_user_file_to_create();

// lock_user_file_to_create for an edit of an existing file only; none when there is no file (its
// metadata cannot be read), and then nothing is created to lock it.
base::Result<std::optional<base::fs::EditLock>> lock_existing_user_file();

// Writes `root` as the file (sorted members, two-space indentation, no line end, through a
// temporary sibling and a rename; mode 0600 for a new file, an existing mode kept). A write
// failure is "Failed to write user config: {}" and leaves the previous file as it was.
base::Result<void> write_user_file_root(const nlohmann::json& root);

}  // namespace libdrov::config
