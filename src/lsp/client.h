// One running language server: its child process (base/process), a reader thread that consumes
// its output, the requests waiting for answers, the documents it has been shown and the newest
// diagnostics it published for each. Requests of the server are answered ("workspace/
// configuration" with one null per item, others with -32601). Destroying the client shuts the
// server down ("shutdown", "exit", the end of its input, then TERM and KILL of its group), reaps
// it and joins the reader; when the host exits, servers still running are sent "shutdown" and
// "exit" before the process seam ends their groups. Thread-safe; every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/jsonrpc/jsonrpc.h"
#include "base/process/child_process.h"
#include "base/process/pipe_io.h"
#include "base/runtime/oneshot.h"
#include "base/runtime/wait.h"
#include "lsp/diagnostics_report.h"
#include "lsp/records.h"
#include "lsp/transport.h"

namespace libdrov::lsp {

inline constexpr std::string_view kClientLogTarget = "libdrov::lsp::client";

struct ClientOptions {
  std::string name;  // also the language id of the documents it is shown
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> root;    // an absolute directory, sent as "rootUri"
  std::chrono::milliseconds timeout;  // of every request, and of waiting for diagnostics
};

class LspClient {
 public:
  // Spawns the server and runs the handshake ("initialize", then "initialized"). Failures:
  // "Failed to spawn LSP server: {}", "Request timeout", "Initialize failed: {}" with the answer's
  // error, "channel closed" when the server's output ends first, or a write failure.
  static base::Result<std::unique_ptr<LspClient>> start(ClientOptions options, std::stop_token stop = {});

  ~LspClient();
  LspClient(const LspClient&) = delete;
  LspClient& operator=(const LspClient&) = delete;

  const std::string& name() const { return options_.name; }
  bool initialized() const { return initialized_.load(std::memory_order_acquire); }
  // The server's process id; -1 once reaped.
  pid_t pid() const { return child_.pid(); }

  // The answer to one request (ids count from 1). Besides the failures of start: "Request
  // cancelled" when `stop` came first. An answer that comes after its request gave up is dropped.
  base::Result<base::jsonrpc::JsonRpcResponse> request(std::string_view method, const nlohmann::json& params,
                                                       std::stop_token stop = {});
  base::Result<void> notify(std::string_view method, const nlohmann::json& params);

  // What one sync sent: the document version and the publication count just before it.
  struct Sync {
    std::int64_t version = 0;
    std::uint64_t after = 0;
  };
  // Shows the server the current text of the file at `path` (absolute): "textDocument/didOpen"
  // with version 1 the first time, "textDocument/didChange" with the whole text and the next
  // version after.
  base::Result<Sync> sync_document(const std::string& path, const std::string& text);
  // Waits until the server has published diagnostics for `path` that belong to the synced
  // version or a later one (for a server that sends no version: any list published after the
  // sync), the server's output ended, or `wait` ran out; returns the stored list, empty when
  // there is none.
  std::vector<Diagnostic> wait_for_diagnostics(const std::string& path, Sync sync,
                                               const base::runtime::Wait& wait);
  // How long the server took to publish for the text last synced, from the start of that write
  // to the publication's arrival; none while it has not published for it.
  std::optional<std::chrono::steady_clock::duration> publish_delay(const std::string& path) const;
  // The stored list of `path`, empty when there is none.
  std::vector<Diagnostic> diagnostics_for(const std::string& path) const;
  // Every stored list, keyed as DocumentDiagnostics says.
  DocumentDiagnostics all_diagnostics() const;

 private:
  struct Published {
    std::vector<Diagnostic> diagnostics;
    std::optional<std::int64_t> version;
    std::uint64_t serial = 0;  // of the publication, counted over all documents from 1
    std::chrono::steady_clock::time_point received;
  };
  struct Shown {
    std::int64_t version = 0;
    std::chrono::steady_clock::time_point sent;  // when writing the text began
  };

  LspClient(ClientOptions options, base::process::ChildProcess child);

  void read_output(base::process::OwnedFd out, std::stop_token stop);
  void handle(base::jsonrpc::IncomingMessage message);
  void answer(const base::jsonrpc::ServerRequest& request);
  void store(PublishDiagnosticsParams params);
  void end_reading(const std::string& why);
  base::Result<void> write_frame(const std::string& frame, const base::runtime::Wait& wait);
  static base::Result<void> write_failure(const base::process::IoResult& wrote);
  base::Result<base::jsonrpc::JsonRpcResponse> exchange(std::string_view method, const nlohmann::json& params,
                                                        std::chrono::milliseconds limit,
                                                        std::stop_token stop);
  void shut_down();
  friend class LiveServers;
  // At host exit: "shutdown" and "exit" written without waiting, when nobody else is writing.
  void say_goodbye();

  const ClientOptions options_;
  base::process::ChildProcess child_;  // its standard input is written only under write_mutex_
  std::mutex write_mutex_;
  std::string unsent_;  // guarded by write_mutex_: the tail of a frame a write gave up on
  std::atomic<std::uint32_t> next_id_{1};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> shutting_down_{false};

  mutable std::mutex pending_mutex_;
  std::map<std::uint32_t, base::runtime::OneShotSender<base::jsonrpc::JsonRpcResponse>>
      pending_;                // guarded by pending_mutex_
  bool reader_ended_ = false;  // guarded by pending_mutex_

  mutable std::mutex store_mutex_;
  std::condition_variable_any published_;   // with store_mutex_
  std::map<std::string, Published> store_;  // guarded by store_mutex_
  std::uint64_t publications_ = 0;          // guarded by store_mutex_
  bool output_ended_ = false;               // guarded by store_mutex_

  mutable std::mutex documents_mutex_;      // held across a sync, so versions go out in order
  std::map<std::string, Shown> documents_;  // guarded by documents_mutex_

  std::jthread reader_;  // last: stopped and joined before the members it uses go
};

}  // namespace libdrov::lsp
