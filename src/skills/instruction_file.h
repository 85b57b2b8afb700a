// Rule and skill files are read whole and their text goes into the system prompt. Only a regular
// file (links followed) of at most kMaxInstructionFileBytes is read, so a link to a device or a
// pipe, or a file larger than any model's context, fails with a text instead of exhausting memory
// or blocking the caller. Any thread; no throws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace libdrov::skills {

inline constexpr std::size_t kMaxInstructionFileBytes = std::size_t{8} << 20;

// The file's text. Fails with "not a regular file", "file is larger than {} bytes", "stream did
// not contain valid UTF-8" or the system's text of a failed read.
base::Result<std::string> read_instruction_file(const std::filesystem::path& path);

}  // namespace libdrov::skills
