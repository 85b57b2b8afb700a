// One running browser worker: a child process (base/process/child_process.h, its own process
// group) spoken to by newline-delimited JSON (browser_rpc.h), with a thread that reads its output
// lines into a queue and one that keeps the last 16 non-blank lines of its standard error for
// failure texts. Used by one thread at a time (the partition's lock, browser_workers.h); the
// reader threads are its own. Destroying it ends the process group (TERM, a grace, KILL), reaps
// the child and joins the readers. Never throws.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/process/child_process.h"
#include "llm/tools/builtin/browser_rpc.h"
#include "llm/tools/mcp/transport.h"

namespace libdrov::llm::tools::builtin {

inline constexpr std::size_t kStderrTailLines = 16;
// How long a worker has after TERM before its group is killed: enough for it to close its
// browser and remove its files.
inline constexpr std::chrono::milliseconds kWorkerGrace{3000};

class BrowserWorker {
 public:
  // Starts `command` (looked up on PATH unless it holds "/") with `args`, all three standard
  // streams piped, in the host's directory and environment. Fails with
  // "failed to spawn browser worker: {command}", the system's error as cause.
  static base::Result<std::unique_ptr<BrowserWorker>> spawn(const std::string& command,
                                                            const std::vector<std::string>& args);

  ~BrowserWorker();
  BrowserWorker(const BrowserWorker&) = delete;
  BrowserWorker& operator=(const BrowserWorker&) = delete;

  const std::string& command() const { return command_; }
  const std::vector<std::string>& args() const { return args_; }
  pid_t pid() const { return child_.pid(); }

  // Whether a request can be sent: the process runs and its output is still being read.
  bool healthy();

  // Sends one request with the next id (1, 2, 3, ... for this worker, failed requests included)
  // and waits for the response with that id; other ids and blank lines are skipped, and each
  // awaited line may take up to `limit`. Fails with the protocol's texts: "failed to write RPC
  // request", "worker response timeout after {} ms", "worker stdout closed unexpectedly (...)",
  // "failed to read worker stdout: ...", "failed to parse worker response JSON", or
  // "worker request cancelled" when `stop` is requested.
  base::Result<RpcResponse> call(std::string_view method, const nlohmann::json& params,
                                 std::chrono::milliseconds limit, std::stop_token stop = {});

  // The kept standard-error lines, oldest first, joined by " | ".
  std::string joined_stderr_tail();

 private:
  BrowserWorker(std::string command, std::vector<std::string> args, base::process::ChildProcess child);
  // "exit_status={}" of the process, or "exit_status=running".
  std::string state_text();
  std::string closed_text();

  struct StderrTail {
    std::mutex mutex;
    std::condition_variable ended_cv;  // with mutex
    std::deque<std::string> lines;     // guarded by mutex
    bool ended = false;                // guarded by mutex
  };

  std::string command_;
  std::vector<std::string> args_;
  base::process::ChildProcess child_;
  std::uint64_t next_id_ = 1;
  bool line_cut_ = false;                  // a write gave up inside a request line
  mcp::Inbox lines_;                       // output lines, then a read failure, then the end
  std::atomic<bool> output_ended_{false};  // the output reader has stopped
  StderrTail tail_;
  std::jthread stdout_reader_;
  std::jthread stderr_reader_;
};

}  // namespace libdrov::llm::tools::builtin
