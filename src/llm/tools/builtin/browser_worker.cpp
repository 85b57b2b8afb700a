#include "llm/tools/builtin/browser_worker.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <stdlib.h>

#include <fmt/format.h>

#include "base/process/line_reader.h"
#include "base/process/pipe_io.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {
namespace {

namespace process = base::process;
using base::runtime::Wait;

// A worker answers with short JSON lines (screenshots and traces go to files); a longer line is
// a fault of the worker, not an answer.
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// The end of the line queue once the output reader has stopped.
constexpr std::string_view kOutputEnded = "worker stdout ended";
// A worker whose output closed is usually exiting: this long is given for its status and its
// last standard-error lines to arrive, so that the failure text can name them.
constexpr std::chrono::milliseconds kExitSettle{250};
// Names the partition directory to the worker.
constexpr std::string_view kPartitionVariable = "DROVANE_BROWSER_PARTITION";

// A new directory for the worker's files (its browser's profile, screenshots, traces) in the
// host's temporary directory. The host makes it so that it goes with the worker's group even
// when the worker is killed before its own clean-up has run.
base::Result<std::filesystem::path> make_partition_dir() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return base::fail("failed to make the browser partition directory: " + error.message());
  std::string name = (temp / "drovane-browser-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    return base::fail("failed to make the browser partition directory: " + std::string(std::strerror(errno)));
  }
  return std::filesystem::path(std::move(name));
}

}  // namespace

BrowserWorker::BrowserWorker(std::string command, std::vector<std::string> args, process::ChildProcess child)
    : command_(std::move(command)), args_(std::move(args)), child_(std::move(child)) {}

base::Result<std::unique_ptr<BrowserWorker>> BrowserWorker::spawn(const std::string& command,
                                                                  const std::vector<std::string>& args) {
  auto partition = make_partition_dir();
  if (!partition) return std::unexpected(std::move(partition.error()));
  process::ChildRequest request = process::piped_child_request(command, args);
  request.set_env.emplace_back(kPartitionVariable, partition->string());
  request.scratch_dir = *partition;
  auto child = process::ChildProcess::start(request);
  if (!child) {
    process::remove_scratch_dir(*partition);
    return base::fail("failed to spawn browser worker: " + command, std::move(child.error()));
  }
  if (!child->stdin_pipe().valid()) return base::fail("failed to capture worker stdin");
  if (!child->stdout_pipe().valid()) return base::fail("failed to capture worker stdout");

  std::unique_ptr<BrowserWorker> worker(new BrowserWorker(command, args, std::move(*child)));
  BrowserWorker* self = worker.get();
  self->stdout_reader_ =
      std::jthread([self, out = std::move(self->child_.stdout_pipe())](std::stop_token stop) {
        process::read_lines(out, std::move(stop), kMaxLineBytes, [self](std::optional<std::string> line) {
          // The worker counts as unhealthy before the waiting request learns of the failure.
          if (!line) {
            self->output_ended_.store(true, std::memory_order_release);
            self->lines_.push_failure(base::Error("worker output line too long"));
            return false;
          }
          if (!base::unicode::is_valid_utf8(*line)) {
            self->output_ended_.store(true, std::memory_order_release);
            self->lines_.push_failure(base::Error(std::string(kInvalidUtf8)));
            return false;
          }
          self->lines_.push(std::move(*line));
          return true;
        });
        self->output_ended_.store(true, std::memory_order_release);
        self->lines_.finish(base::Error(std::string(kOutputEnded)));
      });
  if (self->child_.stderr_pipe().valid()) {
    self->stderr_reader_ =
        std::jthread([self, err = std::move(self->child_.stderr_pipe())](std::stop_token stop) {
          // Read to the end whatever comes, so that a worker never blocks on a full pipe; bytes
          // that are not UTF-8 are shown as U+FFFD.
          process::read_lines(err, std::move(stop), kMaxLineBytes, [self](std::optional<std::string> line) {
            if (!line) return false;
            if (base::unicode::trim(*line).empty()) return true;
            std::lock_guard lock(self->tail_.mutex);
            self->tail_.lines.push_back(base::unicode::from_utf8_lossy(*line));
            while (self->tail_.lines.size() > kStderrTailLines) self->tail_.lines.pop_front();
            return true;
          });
          {
            std::lock_guard lock(self->tail_.mutex);
            self->tail_.ended = true;
          }
          self->tail_.ended_cv.notify_all();
        });
  } else {
    self->tail_.ended = true;
  }
  return worker;
}

BrowserWorker::~BrowserWorker() {
  child_.stdin_pipe().reset();
  child_.terminate(kWorkerGrace);
  // Only a process that left the worker's group can still hold the output pipes open.
  lines_.finish(base::Error(std::string(kOutputEnded)));
  stdout_reader_.request_stop();
  stderr_reader_.request_stop();
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

bool BrowserWorker::healthy() {
  return !output_ended_.load(std::memory_order_acquire) && !child_.try_wait().has_value();
}

std::string BrowserWorker::joined_stderr_tail() {
  std::lock_guard lock(tail_.mutex);
  std::string joined;
  for (const std::string& line : tail_.lines) {
    if (!joined.empty()) joined += " | ";
    joined += line;
  }
  return joined;
}

std::string BrowserWorker::state_text() {
  const auto status = child_.try_wait();
  return status ? "exit_status=" + exit_status_text(*status) : std::string("exit_status=running");
}

std::string BrowserWorker::closed_text() {
  if (child_.wait(Wait::within(kExitSettle))) {
    std::unique_lock lock(tail_.mutex);
    tail_.ended_cv.wait_for(lock, kExitSettle, [&] { return tail_.ended; });
  }
  const std::string state = state_text();
  const std::string tail = joined_stderr_tail();
  if (tail.empty()) return fmt::format("worker stdout closed unexpectedly ({})", state);
  return fmt::format("worker stdout closed unexpectedly ({}; stderr_tail={})", state, tail);
}

base::Result<RpcResponse> BrowserWorker::call(std::string_view method, const nlohmann::json& params,
                                              std::chrono::milliseconds limit, std::stop_token stop) {
  const std::uint64_t id = next_id_;
  if (next_id_ != std::numeric_limits<std::uint64_t>::max()) ++next_id_;

  // A line an earlier write gave up on part-way is ended first, so that the worker reads it as
  // one unreadable line and drops it; written after it, this line would join it, and the worker
  // would read neither.
  const std::string line = (line_cut_ ? "\n" : "") + rpc_request_line(id, method, params);
  const process::IoResult wrote =
      process::write_all(child_.stdin_pipe().get(), line, Wait::within(limit, stop));
  if (wrote.end == process::IoEnd::Done) {
    line_cut_ = false;
  } else if (wrote.bytes > 0) {
    line_cut_ = true;
  }
  switch (wrote.end) {
    case process::IoEnd::Done: break;
    case process::IoEnd::TimedOut:
      return base::fail("failed to write RPC request", base::Error("the worker's input stayed full"));
    case process::IoEnd::Cancelled: return base::fail("worker request cancelled");
    case process::IoEnd::Failed:
      return base::fail("failed to write RPC request", base::Error(std::strerror(wrote.error)));
  }

  for (;;) {
    // The limit bounds the silence before each line, not the whole exchange.
    auto got = lines_.pop(id, Wait::within(limit, stop));
    if (!got) {
      const std::string& message = got.error().message;
      if (message == mcp::kTimedOutText) {
        return base::fail(fmt::format("worker response timeout after {} ms", limit.count()));
      }
      if (message == mcp::kCancelledText) return base::fail("worker request cancelled");
      if (message == kOutputEnded) return base::fail(closed_text());
      const std::string tail = joined_stderr_tail();
      if (tail.empty()) return base::fail("failed to read worker stdout: " + message);
      return base::fail(fmt::format("failed to read worker stdout: {} (stderr_tail={})", message, tail));
    }
    if (base::unicode::trim(*got).empty()) continue;
    auto response = read_rpc_response(*got);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->id == id) return std::move(*response);
  }
}

}  // namespace libdrov::llm::tools::builtin
