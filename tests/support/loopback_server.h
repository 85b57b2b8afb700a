// A scripted HTTP/1.1 server on 127.0.0.1 (port 0) for tests. Each accepted connection runs the
// script on its own thread; the script reads parsed requests and writes raw bytes, and pauses on
// gates the test opens (no sleeps). The server counts connections and records every request.
// Destroying the server stops it: blocked reads and writes end, gates release, threads are
// joined; so a script must wait only through Connection::wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http/message.h"

namespace libdrov::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  base::http::Headers headers;
  std::string body;
  std::size_t connection = 0;  // which accepted connection it came on, from 1

  std::optional<std::string_view> header(std::string_view name) const {
    return base::http::find_header(headers, name);
  }
};

// A one-way latch: opened once, waited on by any number of threads.
class Gate {
 public:
  void open();
  bool is_open() const;
  // True once the gate is open; false when `stop` is requested first.
  bool wait(std::stop_token stop = {});

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any opened_cv_;
  bool opened_ = false;  // guarded by mutex_
};

// One accepted connection, as a script sees it. Writes to a peer that has gone are ignored.
class Connection {
 public:
  Connection(int fd, std::size_t index, std::stop_token stop, std::function<void(RecordedRequest)> record);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  std::size_t index() const { return index_; }
  // The accepted socket, for a script that speaks something else over it (TLS).
  int fd() const { return fd_; }

  // The next request (head and Content-Length or chunked body), or none when the peer closed,
  // the server stops or the bytes are not HTTP.
  std::optional<RecordedRequest> read_request();

  void write(std::string_view bytes);
  // A whole answer with Content-Length.
  void respond(int status, const base::http::Headers& headers, std::string_view body);
  // A chunked answer written piece by piece; each write_chunk is flushed as it is written.
  void begin_chunked(int status, const base::http::Headers& headers);
  void write_chunk(std::string_view data);
  void end_chunked();
  // A whole answer with Content-Type application/json.
  void respond_json(int status, std::string_view json);
  // A chunked text/event-stream answer. write_event sends one event as one chunk: an "event:"
  // line when `event` is not empty, a "data:" line per line of `data`, then a blank line.
  void begin_event_stream(int status = 200, const base::http::Headers& headers = {});
  void write_event(std::string_view data, std::string_view event = {});
  // Closes the connection now, in the middle of whatever was being written.
  void cut();
  // Waits for the test to open `gate`; false when the server stops first.
  bool wait(Gate& gate) { return gate.wait(stop_); }

 private:
  int fd_;
  std::size_t index_;
  std::stop_token stop_;
  std::function<void(RecordedRequest)> record_;
  std::string pending_;  // bytes read past the last request
};

using Script = std::function<void(Connection&)>;
using Handler = std::function<void(const RecordedRequest&, Connection&)>;

// A script that serves every request of a kept-alive connection with `handler`.
Script each_request(Handler handler);

class LoopbackServer {
 public:
  explicit LoopbackServer(Script script);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  std::string origin() const;                    // "http://127.0.0.1:{port}"
  std::string url(std::string_view path) const;  // origin followed by `path`

  std::size_t connection_count() const;
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have been recorded.
  void wait_for_requests(std::size_t count) const;

 private:
  void accept_loop(std::stop_token stop);
  void record(RecordedRequest request);

  Script script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;  // with mutex_: a request was recorded
  std::size_t connections_ = 0;               // guarded by mutex_
  std::vector<RecordedRequest> requests_;     // guarded by mutex_
  std::vector<int> open_fds_;                 // guarded by mutex_: shut down on stop
  std::vector<std::jthread> workers_;         // guarded by mutex_
  std::jthread acceptor_;
};

// Unsets the proxy variables libcurl reads, so a test's loopback requests go straight to the
// server. Call before any client thread runs.
void clear_proxy_environment();

// Headers from the status table, for scripts: "HTTP/1.1 {code} {reason}\r\n".
std::string status_line(int status);

}  // namespace libdrov::test
