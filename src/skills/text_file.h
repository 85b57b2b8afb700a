// The file access of skills and rules: whether a path's metadata can be read, and a whole file
// read as UTF-8 text. Reading fails with the system's text and number ("No such file or directory
// (os error 2)"), or with "stream did not contain valid UTF-8". Any thread; no locks, no throws.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace libdrov::skills {

// True when `path` exists, symbolic links followed, and its metadata can be read.
bool metadata_readable(const std::filesystem::path& path);

base::Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace libdrov::skills
