#include "llm/tools/builtin/bash_process.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "base/process/child_process.h"
#include "base/process/pipe_io.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {
namespace {

constexpr std::size_t kMaxSyntaxStderr = 64 * 1024;

}  // namespace

base::Result<std::optional<std::string>> bash_syntax_check(std::string_view command, std::stop_token stop) {
  base::process::ChildRequest request;
  request.argv = {"bash", "-n", "-c", std::string(command)};
  request.stderr_stream = base::process::Stdio::pipe();
  auto child = base::process::ChildProcess::start(request);
  if (!child) return std::unexpected(std::move(child.error()));
  // bash only parses here, so a check that outlasts the limit is waiting on something (a startup
  // file that blocks, say); the child is ended with its group when it goes out of scope.
  const auto wait = base::runtime::Wait::within(kSyntaxCheckLimit, std::move(stop));
  std::string err;
  std::array<char, 4096> buffer{};
  const auto read =
      base::process::read_until_end(child->stderr_pipe().get(), buffer, wait, [&](std::string_view bytes) {
        // Past the limit the pipe is still drained, so bash never blocks on a full pipe.
        if (err.size() < kMaxSyntaxStderr) err.append(bytes);
        return true;
      });
  const bool interrupted =
      read.end == base::process::IoEnd::TimedOut || read.end == base::process::IoEnd::Cancelled;
  const auto status = interrupted ? std::nullopt : child->wait(wait);
  if (!status) {
    if (wait.stop_requested()) return base::fail("bash -n was cancelled");
    return base::fail(fmt::format("bash -n did not finish within {} seconds", kSyntaxCheckLimit.count()));
  }
  if (status->success()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(base::unicode::trim(base::unicode::from_utf8_lossy(err)))};
}

}  // namespace libdrov::llm::tools::builtin
