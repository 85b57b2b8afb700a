/*
 * Sends requests through libcurl and hands back answers whose bodies the caller pulls.
 * Client::open checks the request, then for each hop builds a transfer, starts it on the pool and
 * waits for the final head; it either returns the stream or follows the redirect and goes round
 * again. ResponseStream then waits on the same pool for body bytes until the end, a failure, a
 * stop or the deadline. One deadline, fixed before the first hop, covers everything. Each stream
 * must give its transfer back through end_transfer, which its destructor and move assignment see
 * to.
 */
#include "base/http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <system_error>

#include "base/fs/read_file.h"
#include "base/http/body_text.h"
#include "base/http/curl_global.h"
#include "base/http/redirect.h"
#include "base/http/transfer_pool.h"

namespace libdrov::base::http {
namespace {

using Clock = std::chrono::steady_clock;
using detail::Transfer;
using detail::TransferPool;
using detail::WaitEnd;

// Both apply only when tune_pool is set: the first goes on each easy handle, the second into the
// pool's settings.
constexpr long kIdleSeconds = 90;
constexpr long kPooledConnections = 32;
// curl's receive buffer: a stream of many small events is handed over in few, large batches.
constexpr long kReceiveBufferBytes = 128 * 1024;
// What is read of a redirect's own body so its connection can be reused.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;

// A limit beyond this is none: the clock's nanosecond ticks could not count much longer ones.
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365 * 10);

// Zero, negative and overlong limits all become a point about ten years ahead, so waits need no
// separate case for "no limit". The comparison comes before the addition, which therefore cannot
// overflow.
Clock::time_point deadline_after(std::chrono::milliseconds limit) {
  if (limit.count() <= 0 || limit > kNoLimit) return Clock::now() + kNoLimit;
  return Clock::now() + limit;
}

// curl's text for a failed transfer, with the words callers look for.
std::string failure_detail(CURLcode code, long os_errno, const std::string& text) {
  // The text curl wrote for this transfer is more specific than the general one for the code,
  // which serves only when the former is empty.
  const std::string base = text.empty() ? std::string(curl_easy_strerror(code)) : text;
  if (code == CURLE_OPERATION_TIMEDOUT) return "operation timed out: " + base;
  // On Linux a refused connection has errno 111 and ends in "Connection refused (os error 111)".
  if (code == CURLE_COULDNT_CONNECT && os_errno != 0) {
    return fmt::format("error trying to connect: {}: {} (os error {})", base,
                       std::system_category().message(static_cast<int>(os_errno)), os_errno);
  }
  return base;
}

std::unexpected<Error> sending_failure(const std::string& url, std::string_view detail) {
  return fail(fmt::format("error sending request for url ({}): {}", display_url(url), detail));
}

std::unexpected<Error> body_failure(std::string_view detail) {
  return fail(fmt::format("error decoding response body: {}", detail));
}

Result<std::string> read_ca_file(const std::string& path) {
  auto text = fs::read_file(path);
  if (!text) return fail(fmt::format("cannot read CA file `{}`", path));
  return text;
}

// The system bundle with the extra anchors appended: curl takes one set of trust anchors.
Result<std::shared_ptr<const std::string>> load_ca_bundle(const std::string& extra_file) {
  // Null tells make_transfer to leave curl's own trust anchors in place.
  if (extra_file.empty()) return nullptr;
  std::string bundle;
  // This handle never transfers anything; it only asks curl for its default CA path. When there is
  // none, or the file cannot be read, the bundle holds the extra file's anchors alone.
  if (CURL* probe = curl_easy_init()) {
    char* system_file = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file != nullptr) {
      if (auto system = read_ca_file(system_file)) bundle = std::move(*system);
    }
    curl_easy_cleanup(probe);
  }
  auto extra = read_ca_file(extra_file);
  if (!extra) return std::unexpected(extra.error());
  // Keeps the last line of the first file from running into the first line of the second when the
  // first has no final newline.
  bundle += "\n";
  bundle += *extra;
  return std::make_shared<const std::string>(std::move(bundle));
}

// Methods that are sent as having a body even when it is empty. The comparison is case-sensitive.
bool is_body_method(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

// ---- ResponseStream ----

ResponseStream::ResponseStream(std::shared_ptr<TransferPool> pool, std::shared_ptr<Transfer> transfer,
                               Clock::time_point deadline)
    : pool_(std::move(pool)), transfer_(std::move(transfer)), deadline_(deadline) {}

ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;

// The old transfer must end while pool_ still points to the pool that runs it. The self-check
// keeps an assignment to itself from ending a live transfer.
ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
  if (this != &other) {
    end_transfer();
    pool_ = std::move(other.pool_);
    transfer_ = std::move(other.transfer_);
    deadline_ = other.deadline_;
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    failure_ = std::move(other.failure_);
    ended_ = other.ended_;
  }
  return *this;
}

ResponseStream::~ResponseStream() { end_transfer(); }

// May be called repeatedly: the reset leaves transfer_ null, so a later call, or one on a
// moved-from stream, does nothing.
void ResponseStream::end_transfer() {
  if (transfer_) pool_->finish(std::move(transfer_));
  transfer_.reset();
}

Result<std::optional<std::string>> ResponseStream::next(std::stop_token stop) {
  std::string bytes;
  auto more = next_into(bytes, stop);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::nullopt;
  return std::optional<std::string>(std::move(bytes));
}

// Outcomes are first stored in failure_ or ended_ and then reported from the top of the loop, so
// the first report and every repeat take the same path.
Result<bool> ResponseStream::next_into(std::string& bytes, std::stop_token stop) {
  while (true) {
    if (failure_) {
      bytes.clear();
      return std::unexpected(*failure_);
    }
    // A moved-from stream has no pool, hence the check before recycling.
    if (ended_ || !transfer_) {
      // The body is over: the string's room goes to the pool's next transfer.
      if (pool_) pool_->recycle(std::move(bytes));
      bytes.clear();
      return false;
    }
    const WaitEnd end = pool_->wait(
        *transfer_, [](const Transfer& t) { return !t.buffer.empty() || t.done; }, stop, deadline_);
    switch (end) {
      case WaitEnd::Ready: break;
      // Storing the failure makes it stick: a later call with a fresh stop token still gets it.
      case WaitEnd::Cancelled:
        failure_ = Error(std::string(kCancelledText));
        end_transfer();
        continue;
      case WaitEnd::TimedOut:
        failure_ = body_failure("operation timed out").error();
        end_transfer();
        continue;
    }
    detail::BodyPiece piece = pool_->take_body(transfer_, std::move(bytes));
    bytes = std::move(piece.data);
    // Bytes go out before the end is considered, so a piece that has both data and `done` loses
    // nothing; the next call deals with the end.
    if (!bytes.empty()) return true;
    if (!piece.done) continue;
    if (piece.result == CURLE_OK) {
      ended_ = true;
    } else {
      failure_ = body_failure(failure_detail(piece.result, piece.os_errno, piece.error_text)).error();
    }
    end_transfer();
  }
}

bool ResponseStream::finish(std::chrono::milliseconds grace, std::size_t max_bytes, std::stop_token stop) {
  // The grace can shorten the time left to the exchange but never extend it.
  const Clock::time_point until = std::min(deadline_, Clock::now() + grace);
  std::size_t dropped = 0;
  while (!failure_ && !ended_ && transfer_) {
    const WaitEnd end = pool_->wait(
        *transfer_, [](const Transfer& t) { return !t.buffer.empty() || t.done; }, stop, until);
    if (end != WaitEnd::Ready) break;
    detail::BodyPiece piece = pool_->take_body(transfer_);
    dropped += piece.data.size();
    // Tested before `done`, so going over the limit counts as unfinished even on the last piece:
    // with max_bytes 1000, pieces of 600 and 500 make 1100 and the result is false.
    if (dropped > max_bytes) break;
    if (piece.done) {
      ended_ = piece.result == CURLE_OK;
      break;
    }
  }
  end_transfer();
  return ended_;
}

Result<Response> ResponseStream::read_all(std::size_t limit, std::stop_token stop) {
  // The headers are copied because the stream must keep its own: read_error_body_text asks for
  // them after this call.
  Response response{status_, headers_, {}, false};
  while (true) {
    auto piece = next(stop);
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) return response;
    // Cannot wrap, as the body never grows past `limit`. With limit 10, 8 bytes held and a piece
    // of 5, room is 2: two bytes are kept and the answer is marked truncated. A piece that fits
    // exactly is not truncation; the loop goes on to look for the end.
    const std::size_t room = limit - response.body.size();
    if ((*piece)->size() > room) {
      response.body.append(**piece, 0, room);
      response.body_truncated = true;
      ended_ = true;
      end_transfer();
      return response;
    }
    response.body += **piece;
  }
}

// ---- Client ----

Client::Client() : Client(std::make_shared<const ClientOptions>(), nullptr) {}

Client::Client(std::shared_ptr<const ClientOptions> options, std::shared_ptr<TransferPool> pool)
    : options_(std::move(options)), pool_(std::move(pool)) {
  if (!pool_) {
    ensure_curl_initialised();
    pool_ = std::make_shared<TransferPool>(TransferPool::Settings{});
  }
}

Result<Client> Client::create(ClientOptions options) {
  if (!ensure_curl_initialised()) return fail("builder error: libcurl could not be initialised");
  if (!options.user_agent.empty()) {
    if (auto checked = validate_header("User-Agent", options.user_agent); !checked) {
      return fail("builder error: " + checked.error().message);
    }
  }
  // Read once here and shared by the client's copies and transfers, so later changes to the file
  // are not noticed.
  auto bundle = load_ca_bundle(options.extra_ca_file);
  if (!bundle) return fail("builder error: " + bundle.error().message);
  TransferPool::Settings settings;
  // Must come before `options` is moved into the shared state.
  if (options.tune_pool) settings.max_connects = kPooledConnections;
  auto state = std::make_shared<ClientOptions>(std::move(options));
  Client client(state, std::make_shared<TransferPool>(settings));
  client.ca_bundle_ = std::move(*bundle);
  return client;
}

// The Transfer owns what curl merely points to: body, trust anchors, error buffer and header list.
// It must therefore stay alive, at the same address, for as long as curl uses the handle.
// `request.body` has already been moved into `body`, so only t.body may be consulted here.
Result<std::shared_ptr<Transfer>> Client::make_transfer(const Request& request, std::string body,
                                                        Clock::time_point deadline) const {
  auto transfer = std::make_shared<Transfer>();
  Transfer& t = *transfer;
  t.pool = pool_.get();
  t.easy = curl_easy_init();
  if (t.easy == nullptr) return fail("builder error: could not create a transfer");
  t.body = std::move(body);
  t.ca_bundle = ca_bundle_;
  CURL* easy = t.easy;
  const ClientOptions& options = *options_;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.curl_error);
  // Keeps curl from using signals for time-outs, which would be unsound with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferPool::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferPool::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects follow our rule, in open()
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without this, a proxy's reply to CONNECT would reach on_header as if it belonged to the
  // answer.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (pool_->share() != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share());
  if (t.ca_bundle) {
    // curl copies the small blob struct but reads the anchors in place; the shared pointer in the
    // transfer keeps them alive.
    curl_blob blob{const_cast<char*>(t.ca_bundle->data()), t.ca_bundle->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!options.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  }
  if (options.timeout.count() > 0) {
    // One limit covers the whole exchange, redirects included.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Each hop gets only what remains: 12 s into a 30 s limit, 18000 ms. Rounding up and the floor
    // of 1 matter because curl reads 0 as no limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
  }
  if (options.tune_pool) curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  if (options.idle_timeout.count() > 0) {
    // Less than one byte per second over the whole period counts as idle. The period is rounded up
    // to seconds, so 1500 ms becomes 2, and 500 ms becomes 1 instead of 0, which would switch the
    // check off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(
        easy, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::chrono::ceil<std::chrono::seconds>(options.idle_timeout).count()));
  }

  const bool sends_body = !t.body.empty() || is_body_method(request.method);
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (!sends_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // A bodiless DELETE, for example, is set up as a GET with only the method word replaced.
    if (request.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    // With an explicit size curl does not look for a terminating zero, so binary bodies go out
    // whole.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    // curl does not copy these bytes; t.body must not change while the transfer runs.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  auto append = [&](const std::string& line) {
    // On failure curl returns null and leaves the old list intact, so t.header_list is replaced
    // only after success and keeps owning the earlier lines.
    curl_slist* grown = curl_slist_append(t.header_list, line.c_str());
    if (grown == nullptr) return false;
    t.header_list = grown;
    return true;
  };
  bool ok = true;
  for (const Header& header : request.headers) {
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    ok = ok && append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // curl would otherwise add a form content type to a body and wait for "100 Continue".
  if (sends_body && !find_header(request.headers, "content-type")) ok = ok && append("Content-Type:");
  if (!find_header(request.headers, "expect")) ok = ok && append("Expect:");
  if (!ok) return fail("builder error: out of memory");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);
  return transfer;
}

Result<ResponseStream> Client::open(Request request, std::stop_token stop) const {
  if (auto checked = validate_request(request); !checked)
    return fail("builder error: " + checked.error().message);
  auto origin = url_origin(request.url);
  if (!origin) return std::unexpected(origin.error());
  if (options_->https_only && origin->scheme != "https")
    return fail("builder error: URL scheme is not https");
  const auto deadline = deadline_after(options_->timeout);
  // `redirects` counts the hops already followed, so kMaxRedirects of them are allowed and the
  // next one fails.
  for (int redirects = 0;; ++redirects) {
    auto transfer = make_transfer(request, std::move(request.body), deadline);
    if (!transfer) return std::unexpected(transfer.error());
    // Taken before the pointer moves into the stream, which keeps the transfer alive for the rest
    // of this round.
    Transfer& t = **transfer;
    pool_->start(*transfer);
    // Built before the wait so that every early return below ends the transfer through the
    // destructor.
    ResponseStream stream(pool_, std::move(*transfer), deadline);
    // Interim answers such as 103 also complete a head, so the status must reach 200; `done`
    // covers transfers that end without a final head.
    const WaitEnd end = pool_->wait(
        t, [](const Transfer& x) { return (x.headers_done && x.status >= 200) || x.done; }, stop, deadline);
    switch (end) {
      case WaitEnd::Ready: break;
      case WaitEnd::Cancelled: return fail(std::string(kCancelledText));
      case WaitEnd::TimedOut: return sending_failure(request.url, "operation timed out");
    }
    TransferPool::Head head = pool_->read_head(t);
    if (!head.complete) {
      if (head.result == CURLE_OK) return sending_failure(request.url, "invalid HTTP status line");
      return sending_failure(request.url, failure_detail(head.result, head.os_errno, head.error_text));
    }
    stream.status_ = head.status;
    stream.headers_ = std::move(head.headers);
    const auto location = find_header(stream.headers_, "location");
    // A redirect status without a Location has nowhere to go and is handed back as an ordinary
    // answer.
    if (!options_->follow_redirects || !is_redirect_status(stream.status_) || !location) return stream;
    if (redirects == kMaxRedirects) {
      return fail(
          fmt::format("error following redirect for url ({}): too many redirects", display_url(request.url)));
    }
    // A redirect that keeps the method sends the body again: a copy, since curl may still read
    // the transfer's until it is removed.
    request.body = t.body;
    auto next = follow_redirect(request, stream.status_, *location);
    if (!next) return std::unexpected(next.error());
    (void)stream.read_all(kRedirectBodyLimit, stop);
    request = std::move(*next);
  }
}

// A body longer than `body_limit` is still a success, marked by body_truncated.
Result<Response> Client::send(Request request, std::stop_token stop, std::size_t body_limit) const {
  auto stream = open(std::move(request), stop);
  if (!stream) return std::unexpected(stream.error());
  return stream->read_all(body_limit, stop);
}

// A body cut at the limit is still decoded; a read that fails midway gives an empty text, not the
// part received.
std::string read_error_body_text(ResponseStream& answer, std::stop_token stop) {
  auto whole = answer.read_all(kErrorBodyLimit, stop);
  return whole ? decode_body_text(whole->body, answer.headers()) : std::string();
}

}  // namespace libdrov::base::http
