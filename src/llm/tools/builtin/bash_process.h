// The `bash -n` syntax check of the shell tool, run as a child process of its own
// (base/process/child_process.h). Thread-safe; never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::llm::tools::builtin {

// `bash -n -c command` in the host's directory: none when bash accepts the syntax, else its
// standard error (lossy UTF-8, trimmed, at most 64 KiB read). Fails when bash cannot be started.
base::Result<std::optional<std::string>> bash_syntax_check(std::string_view command);

}  // namespace libdrov::llm::tools::builtin
