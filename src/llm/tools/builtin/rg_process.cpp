#include "llm/tools/builtin/rg_process.h"

#include <array>

#include "base/process/child_process.h"
#include "base/process/pipe_io.h"

namespace libdrov::llm::tools::builtin {

namespace process = base::process;

base::Result<RgExit> run_rg(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            std::chrono::milliseconds time_limit, std::stop_token stop,
                            const std::function<bool(std::string_view line)>& on_line) {
  process::ChildRequest request;
  request.argv.reserve(args.size() + 1);
  request.argv.emplace_back("rg");
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.workdir = cwd.string();
  request.stdout_stream = process::Stdio::pipe();
  auto child = process::ChildProcess::start(request);
  if (!child) return base::fail("Failed to execute ripgrep");

  RgExit out;
  const auto wait = base::runtime::Wait::within(time_limit, std::move(stop));
  std::string pending;
  std::array<char, 65536> buffer{};
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool go_on = false;
    // The callback is ours, but a failure inside it must still end with the child reaped.
    try {
      go_on = on_line(line);
    } catch (...) {
      go_on = false;
    }
    if (!go_on) out.stopped = true;
    return go_on;
  };
  const process::IoResult read =
      process::read_until_end(child->stdout_pipe().get(), buffer, wait, [&](std::string_view bytes) {
        pending.append(bytes);
        std::size_t start = 0;
        while (!out.stopped) {
          const std::size_t nl = pending.find('\n', start);
          if (nl == std::string::npos) break;
          deliver(std::string_view(pending).substr(start, nl - start));
          start = nl + 1;
        }
        pending.erase(0, start);
        return !out.stopped;
      });
  bool ended = false;  // the output reached its end
  switch (read.end) {
    case process::IoEnd::Done: ended = !out.stopped; break;
    case process::IoEnd::TimedOut: out.timed_out = true; break;
    case process::IoEnd::Cancelled: out.cancelled = true; break;
    case process::IoEnd::Failed: break;
  }
  if (ended && !pending.empty()) deliver(pending);
  std::optional<process::ExitStatus> status;
  if (ended) status = child->wait(wait);
  if (!status) status = child->terminate(std::chrono::milliseconds::zero());
  out.exit_code = status->code;
  return out;
}

}  // namespace libdrov::llm::tools::builtin
