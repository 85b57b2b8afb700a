// Reading a whole file as UTF-8 text, as skill and rule files are read. Fails with the system's
// text and number ("No such file or directory (os error 2)"), or with "stream did not contain
// valid UTF-8". Any thread may call it; it holds no lock.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace libdrov::skills {

base::Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace libdrov::skills
