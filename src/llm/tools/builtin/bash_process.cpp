#include "llm/tools/builtin/bash_process.h"

#include <array>
#include <string>

#include "base/process/child_process.h"
#include "base/process/pipe_io.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {
namespace {

constexpr std::size_t kMaxSyntaxStderr = 64 * 1024;

}  // namespace

base::Result<std::optional<std::string>> bash_syntax_check(std::string_view command) {
  base::process::ChildRequest request;
  request.argv = {"bash", "-n", "-c", std::string(command)};
  request.stderr_stream = base::process::Stdio::pipe();
  auto child = base::process::ChildProcess::start(request);
  if (!child) return std::unexpected(std::move(child.error()));
  std::string err;
  std::array<char, 4096> buffer{};
  (void)base::process::read_until_end(child->stderr_pipe().get(), buffer, {}, [&](std::string_view bytes) {
    // Past the limit the pipe is still drained, so bash never blocks on a full pipe.
    if (err.size() < kMaxSyntaxStderr) err.append(bytes);
    return true;
  });
  const auto status = child->wait({});
  if (status && status->success()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(base::unicode::trim(base::unicode::from_utf8_lossy(err)))};
}

}  // namespace libdrov::llm::tools::builtin
