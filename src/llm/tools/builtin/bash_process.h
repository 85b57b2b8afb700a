// Starting the child processes of the shell tool (each in its own process group with default
// signal dispositions, base/process/spawn.h) and the `bash -n` syntax check. Thread-safe; never
// throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process/spawn.h"

namespace libdrov::llm::tools::builtin {

// The shared child-process start (base/process/spawn.h) under the names the shell tool uses.
using base::process::spawn_process;
using base::process::SpawnRequest;

// `bash -n -c command` in the host's directory: none when bash accepts the syntax, else its
// standard error (lossy UTF-8, trimmed, at most 64 KiB read). Fails when bash cannot be started.
base::Result<std::optional<std::string>> bash_syntax_check(std::string_view command);

}  // namespace libdrov::llm::tools::builtin
