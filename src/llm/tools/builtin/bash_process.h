// The `bash -n` syntax check of the shell tool, run as a child process of its own
// (base/process/child_process.h). Thread-safe; never throws.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::llm::tools::builtin {

// The longest a syntax check may take.
inline constexpr std::chrono::seconds kSyntaxCheckLimit{5};

// `bash -n -c command` in the host's directory: none when bash accepts the syntax, else its
// standard error (lossy UTF-8, trimmed, at most 64 KiB read). Fails when bash cannot be started,
// when the check outlasts kSyntaxCheckLimit or when `stop` is requested (the check then decides
// nothing and bash is ended).
base::Result<std::optional<std::string>> bash_syntax_check(std::string_view command, std::stop_token stop);

}  // namespace libdrov::llm::tools::builtin
