// The HTTP client every outgoing request goes through: libcurl with TLS (system trust store,
// verification always on), HTTP/1.1 and h2, proxies from the environment, connection reuse and
// our own redirect rule (redirect.h). Copies are cheap and share one connection pool; any thread
// may use any copy. Every call takes a stop token and is bounded by the client's time limits.
//
// Failure texts: "builder error: ..." for a request that cannot be sent as given; "error sending
// request for url ({url}): {detail}" when no answer head arrived; "error decoding response body:
// {detail}" when the body breaks off; "request cancelled" on a stop. A time-out's detail begins
// with "operation timed out"; a refused connection's detail holds "Connection refused". A client
// limited to https fails with "builder error: URL scheme is not https" (a redirect from https to
// http is refused by every client).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/http/message.h"

namespace libdrov::base::http {

namespace detail {
class TransferPool;
struct Transfer;
}  // namespace detail

inline constexpr std::string_view kCancelledText = "request cancelled";
// What a reader of an error answer keeps of its body; the rest is dropped.
inline constexpr std::size_t kErrorBodyLimit = 1024 * 1024;

struct ClientOptions {
  std::chrono::milliseconds timeout{0};          // whole exchange, body included; 0: none
  std::chrono::milliseconds connect_timeout{0};  // TCP, TLS and proxy set-up; 0: curl's 300 s
  std::string user_agent;                        // empty: no User-Agent header
  bool tune_pool = false;     // close idle connections after 90 s and keep at most 32 of them
  std::string extra_ca_file;  // PEM trust anchors added to the system's
  // No byte received for this long, before or after the head, ends the transfer as timed out
  // (whole seconds, rounded up); 0: none.
  std::chrono::milliseconds idle_timeout{0};
  bool follow_redirects = true;  // false: a redirect answer is handed back like any other
  // Only https URLs (curl's protocols and redirect protocols limited to https): anything else
  // fails before a byte is sent.
  bool https_only = false;
};

// The body of an answer, pulled by the caller. Not thread-safe: one thread at a time calls
// next(), though that may be any thread. Dropping it ends the transfer; a body read to its end
// leaves the connection for reuse. Holds the client's pool, so it may outlive the client.
class ResponseStream {
 public:
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }

  // The next bytes of the body (never empty), none at its clean end, or a failure (then the
  // stream is over and every later call repeats it).
  Result<std::optional<std::string>> next(std::stop_token stop);
  // The same read into `bytes`, whose old contents are dropped and whose room is reused for the
  // reads after this one: true with the next bytes, false (and `bytes` empty) at the clean end,
  // where its room goes back to the client for the next transfer's body.
  Result<bool> next_into(std::string& bytes, std::stop_token stop);

  // For a caller that has all it wants: reads and drops what is left of the body for at most
  // `grace` and `max_bytes`, so that a body whose last bytes are still in flight ends cleanly and
  // leaves its connection for reuse. Returns whether the body reached its clean end; otherwise the
  // transfer is ended (and its connection closed). Cancellable by `stop`.
  bool finish(std::chrono::milliseconds grace, std::size_t max_bytes, std::stop_token stop);

  // Reads the rest of the body, keeping at most `limit` bytes; a longer body stops the transfer
  // there and sets `body_truncated`.
  Result<Response> read_all(std::size_t limit, std::stop_token stop);

 private:
  friend class Client;
  ResponseStream(std::shared_ptr<detail::TransferPool> pool, std::shared_ptr<detail::Transfer> transfer,
                 std::chrono::steady_clock::time_point deadline);
  void end_transfer();

  std::shared_ptr<detail::TransferPool> pool_;
  std::shared_ptr<detail::Transfer> transfer_;
  std::chrono::steady_clock::time_point deadline_;
  int status_ = 0;
  Headers headers_;
  std::optional<Error> failure_;
  bool ended_ = false;
};

// The body of an error answer as failure texts quote it: at most kErrorBodyLimit bytes, decoded
// with the character set its Content-Type names. Empty when it cannot be read: the status still
// tells what went wrong.
std::string read_error_body_text(ResponseStream& answer, std::stop_token stop);

class Client {
 public:
  // A client with curl's defaults: no time limits, no user agent, default pool.
  Client();
  // Fails with "builder error: invalid HTTP header value for `User-Agent`: ..." on a bad agent,
  // or when libcurl cannot be set up.
  static Result<Client> create(ClientOptions options);

  const ClientOptions& options() const { return *options_; }

  // Sends the request and reads the whole answer, keeping at most `body_limit` body bytes.
  Result<Response> send(Request request, std::stop_token stop, std::size_t body_limit) const;

  // Sends the request and returns once the final answer's status and headers are in (redirects
  // followed); the body is then pulled from the stream. The request's body moves into the
  // transfer, so a request passed as a temporary is sent without a copy of its body.
  Result<ResponseStream> open(Request request, std::stop_token stop) const;

 private:
  Client(std::shared_ptr<const ClientOptions> options, std::shared_ptr<detail::TransferPool> pool);
  // The transfer of `request` with `body` in place of its body, which curl reads from the transfer.
  Result<std::shared_ptr<detail::Transfer>> make_transfer(
      const Request& request, std::string body, std::chrono::steady_clock::time_point deadline) const;

  std::shared_ptr<const ClientOptions> options_;
  std::shared_ptr<const std::string> ca_bundle_;  // the trust anchors when an extra CA file is set
  std::shared_ptr<detail::TransferPool> pool_;
};

}  // namespace libdrov::base::http
