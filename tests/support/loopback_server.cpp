/*
 * Listens on a loopback port and runs the script for each accepted connection on its own thread.
 * The script pulls parsed requests with read_request, which hands a copy to the server's record
 * before returning, and its answers all go out through Connection::write. One server mutex guards
 * the counter, recorded requests, descriptors and worker threads. The server owns the sockets: a
 * Connection only shuts its socket down, and the descriptors are closed after the workers are
 * joined.
 */
#include "support/loopback_server.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/http/status.h"

namespace libdrov::test {
namespace {

// Tested before each further receive, so a head can pass the limit by up to one 16384-byte read
// before it is refused.
constexpr std::size_t kMaxHead = 1024 * 1024;

// The result is a view into the argument's storage, so it must be copied before that storage goes.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Parsing stops at the first character that is no digit in `base`, so a chunk line "1a;x=y" read
// in base 16 gives 26 and its extension is ignored. No digits, or a value too large for size_t,
// gives none.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

// ---- Gate ----

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    opened_ = true;
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  opened_cv_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool Gate::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // This returns the predicate's final value, so a gate that is already open gives true even when
  // a stop has been requested.
  return opened_cv_.wait(lock, stop, [&] { return opened_; });
}

// ---- Connection ----

Connection::Connection(int fd, std::size_t index, std::stop_token stop,
                       std::function<void(RecordedRequest)> record)
    : fd_(fd), index_(index), stop_(std::move(stop)), record_(std::move(record)) {}

// The descriptor is shut down but not closed, because its number is still in the server's
// open_fds_. Closing it here would let the system reuse the number, and the server would later
// shut down or close a different socket.
Connection::~Connection() { ::shutdown(fd_, SHUT_RDWR); }

std::optional<RecordedRequest> Connection::read_request() {
  // End of stream, a receive error and a requested stop all count as no more bytes. A recv that is
  // already blocked is ended by the server's destructor shutting the socket down.
  auto fill = [&]() {
    if (stop_.stop_requested()) return false;
    char chunk[16384];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  };
  auto need = [&](std::size_t bytes) {
    while (pending_.size() < bytes) {
      if (!fill()) return false;
    }
    return true;
  };
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (pending_.size() > kMaxHead || !fill()) return std::nullopt;
  }
  // The head is copied because the views parsed below must outlive the erase. Whatever follows the
  // blank line stays in pending_ as the body or the start of the next request.
  const std::string head = pending_.substr(0, head_end);
  pending_.erase(0, head_end + 4);

  RecordedRequest request;
  request.connection = index_;
  std::string_view rest = head;
  const auto line_end = rest.find("\r\n");
  std::string_view request_line = rest.substr(0, line_end);
  rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
  // The target lies between the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6,
  // giving "/a". A line with a single space finds the same position twice and is refused.
  const auto first = request_line.find(' ');
  const auto second = request_line.rfind(' ');
  if (first == std::string_view::npos || second == first) return std::nullopt;
  request.method = std::string(request_line.substr(0, first));
  request.target = std::string(request_line.substr(first + 1, second - first - 1));
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }

  // Content-Length is looked at first and wins if both headers are present; with neither, the body
  // stays empty.
  if (auto length = request.header("content-length")) {
    auto size = parse_size(*length, 10);
    if (!size || !need(*size)) return std::nullopt;
    request.body = pending_.substr(0, *size);
    pending_.erase(0, *size);
  } else if (auto coding = request.header("transfer-encoding");
             coding && base::http::equals_ignore_case(*coding, "chunked")) {
    while (true) {
      std::size_t size_end;
      while ((size_end = pending_.find("\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
      }
      // For "5\r\nhello\r\n" the size is 5, three bytes of size line are erased, then seven are
      // needed: five of data and the closing line break.
      auto size = parse_size(std::string_view(pending_).substr(0, size_end), 16);
      if (!size) return std::nullopt;
      pending_.erase(0, size_end + 2);
      if (!need(*size + 2)) return std::nullopt;
      request.body += pending_.substr(0, *size);
      pending_.erase(0, *size + 2);
      if (*size == 0) break;  // no trailers are sent by the clients under test
    }
  }
  // Reached by complete requests only. Recording comes before the handler sees the request, so
  // wait_for_requests can return while the answer is still unsent.
  record_(request);
  return request;
}

// send may take only part of the data, so the loop continues with the rest. MSG_NOSIGNAL makes a
// vanished peer an error instead of a SIGPIPE that would kill the test process.
void Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void clear_proxy_environment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
}

std::string status_line(int status) {
  return fmt::format("HTTP/1.1 {}\r\n", base::http::status_text(status));
}

namespace {
// The blank line that ends the head is left out, so callers can still add their framing header.
std::string head_text(int status, const base::http::Headers& headers) {
  std::string out = status_line(status);
  for (const auto& header : headers) out += fmt::format("{}: {}\r\n", header.name, header.value);
  return out;
}
}  // namespace

// Content-Length comes from the body, so `headers` should not carry one.
void Connection::respond(int status, const base::http::Headers& headers, std::string_view body) {
  std::string out = head_text(status, headers);
  out += fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out += body;
  write(out);
}

void Connection::begin_chunked(int status, const base::http::Headers& headers) {
  write(head_text(status, headers) + "Transfer-Encoding: chunked\r\n\r\n");
}

void Connection::write_chunk(std::string_view data) {
  if (data.empty()) return;  // an empty chunk would end the body
  write(fmt::format("{:x}\r\n{}\r\n", data.size(), data));
}

// The zero-size chunk completes the answer, so the connection can serve another request.
void Connection::end_chunked() { write("0\r\n\r\n"); }

void Connection::begin_event_stream(int status, const base::http::Headers& headers) {
  base::http::Headers all = headers;
  all.push_back({"Content-Type", "text/event-stream"});
  all.push_back({"Cache-Control", "no-cache"});
  begin_chunked(status, all);
}

void Connection::respond_json(int status, std::string_view json) {
  respond(status, {{"Content-Type", "application/json"}}, json);
}

// Data "a\nb" becomes "data: a\ndata: b\n" and a blank line. The loop runs at least once, so empty
// data still sends one empty data line.
void Connection::write_event(std::string_view data, std::string_view event) {
  std::string text;
  if (!event.empty()) text += fmt::format("event: {}\n", event);
  while (true) {
    const auto end = data.find('\n');
    text += fmt::format("data: {}\n", data.substr(0, end));
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  text += '\n';
  write_chunk(text);
}

void Connection::cut() { ::shutdown(fd_, SHUT_RDWR); }

// Connections run on separate threads and share this handler, so state it changes needs its own
// locking.
Script each_request(Handler handler) {
  return [handler = std::move(handler)](Connection& connection) {
    while (auto request = connection.read_request()) handler(*request, connection);
  };
}

// ---- LoopbackServer ----

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  if (::listen(listen_fd_, 64) != 0) std::abort();
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the members accept_loop uses are set. Clients may connect even earlier,
  // since the socket is already listening.
  acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
}

LoopbackServer::~LoopbackServer() {
  acceptor_.request_stop();
  ::shutdown(listen_fd_, SHUT_RDWR);  // ends a blocked accept()
  // With the acceptor joined, no further worker or descriptor can be added during the steps below.
  acceptor_.join();
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker.request_stop();
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // ends blocked reads
    // The threads are moved out so that they are joined without mutex_ held; a worker inside
    // record needs that mutex to finish.
    workers.swap(workers_);
  }
  workers.clear();  // joins
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
}

void LoopbackServer::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a peer that gave up before being accepted is passed over. Other
      // errors, including the one caused by the destructor's shutdown, end the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held until the worker is stored, so a fast script cannot record a request before its
    // connection is counted and listed.
    std::lock_guard lock(mutex_);
    const std::size_t index = ++connections_;
    open_fds_.push_back(fd);
    // The jthread supplies its own stop token, which the destructor triggers and Connection::wait
    // passes to gates.
    workers_.emplace_back([this, fd, index](std::stop_token worker_stop) {
      Connection connection(fd, index, worker_stop,
                            [this](RecordedRequest request) { record(std::move(request)); });
      script_(connection);
    });
  }
}

void LoopbackServer::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  recorded_.notify_all();
}

std::string LoopbackServer::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string LoopbackServer::url(std::string_view path) const { return origin() + std::string(path); }

std::size_t LoopbackServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The count covers all connections since the server started. There is no timeout: the call blocks
// until enough requests arrive.
void LoopbackServer::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  recorded_.wait(lock, [&] { return requests_.size() >= count; });
}

}  // namespace libdrov::test
