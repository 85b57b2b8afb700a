// Whole files read in one go through one descriptor, without stream buffering. Failures carry the
// system's text and number ("No such file or directory (os error 2)"). Any thread; no locks, no
// throws (running out of memory is the failure "Cannot allocate memory (os error 12)").
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/error.h"

namespace libdrov::base::fs {

// The system's text for `code` followed by " (os error {code})".
std::string os_error_text(int code);

// True when `path` exists, symbolic links followed, and its metadata can be read.
bool metadata_readable(const std::filesystem::path& path);

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// What a read accepts at the path. RegularOnly opens without waiting (a FIFO with no writer would
// hold the open) and fails with "not a regular file" for anything else, a device or a FIFO: the
// check is made on the file opened, so nothing can take the path's place between the two.
enum class FileKinds { Any, RegularOnly };

// The file's bytes. A file holding more than `max_bytes` (also one that grows past it while it is
// read) fails with "file is larger than {max_bytes} bytes"; reading stops there.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kNoSizeLimit,
                              FileKinds kinds = FileKinds::Any);

// read_file, failing with "stream did not contain valid UTF-8" when the bytes are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes = kNoSizeLimit,
                                   FileKinds kinds = FileKinds::Any);

}  // namespace libdrov::base::fs
