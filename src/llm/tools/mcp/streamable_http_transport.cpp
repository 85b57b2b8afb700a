/*
 * Sends each outgoing message as an HTTP POST and queues the texts of its response for receive().
 * send() runs exchange() on the calling thread for id 0 and on a thread of posts_ for other ids;
 * exchange() calls post() for the HTTP work and turns its outcome into a queued failure, a retry
 * or nothing. The POST threads share the session id and the saved initialize text under mutex_,
 * and hand over their results through inbox_. Shutdown finishes the inbox before it stops the
 * threads.
 */
#include "llm/tools/mcp/streamable_http_transport.h"

#include <utility>
#include <vector>

#include "base/http/client.h"
#include "base/http/status.h"
#include "base/sse/decoder.h"
#include "base/unicode.h"
#include "llm/tools/mcp/jsonrpc.h"
#include "llm/tools/mcp/mcp_url.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::mcp {
namespace {

constexpr std::string_view kUserAgent = "drovane/0.1.0";
constexpr std::string_view kSessionHeader = "mcp-session-id";

// The session id is echoed in a request header, so a value with a line break or another control
// character is refused. The unsigned type makes bytes from 0x80 up compare as large numbers, not
// negative ones. An empty text passes.
bool visible_ascii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// A prefix match, so "Text/Event-Stream; charset=utf-8" counts too. Without a content type the
// body is read as one plain message.
bool is_event_stream(const base::http::Headers& headers) {
  const auto type = base::http::find_header(headers, "content-type");
  return type && base::unicode::to_ascii_lower(*type).starts_with("text/event-stream");
}

}  // namespace

// display_url_ is computed from the member url_, not from the parameter, which has been moved from
// by then; this relies on url_ being declared first.
StreamableHttpTransport::StreamableHttpTransport(std::string url, std::map<std::string, std::string> headers)
    : url_(std::move(url)),
      display_url_(mask_mcp_url(url_)),
      headers_(std::move(headers)),
      client_(make_mcp_http_client(kUserAgent)),
      short_client_(make_mcp_http_client(kUserAgent, kShortPostLimit)) {}

// Released without close(): the POSTs in flight stop and the server's session is left to expire.
StreamableHttpTransport::~StreamableHttpTransport() {
  // A POST thread blocked in push() on a full inbox does not watch its stop token. finish() is
  // what wakes it, so it comes before stop_all().
  inbox_.finish(base::Error("MCP transport closed"));
  posts_.stop_all();
}

base::Result<void> StreamableHttpTransport::start(const Wait&) {
  started_ = true;
  return {};
}

// Returns a copy, so callers do not hold mutex_ during network calls.
std::optional<std::string> StreamableHttpTransport::session_id() const {
  std::lock_guard lock(mutex_);
  return session_id_;
}

base::Result<void> StreamableHttpTransport::send(const OutgoingMessage& message, const Wait& wait) {
  // Kept so that reinitialise() can replay the client's own initialize later.
  if (message.method == "initialize") {
    std::lock_guard lock(mutex_);
    initialize_text_ = message.text;
  }
  // Nobody waits for an answer under id 0, so the call blocks until the exchange is over and
  // reports success whatever its outcome.
  if (message.id == 0) {
    exchange(short_client_, message, true, wait.stop);
    return {};
  }
  // The message is copied because the thread may outlive this call. Its id is the key by which
  // receive() can stop this one POST.
  posts_.run([this, message](std::stop_token stop) { exchange(client_, message, true, stop); }, message.id);
  return {};
}

// An error result means that the exchange itself broke down. A refusal by the server is a normal
// result with its status and error body, and `sink` is not called for it.
base::Result<StreamableHttpTransport::Posted> StreamableHttpTransport::post(
    const base::http::Client& client, const std::string& text, bool take_session, std::stop_token stop,
    const std::function<void(std::string)>& sink) {
  base::http::Request request;
  request.method = "POST";
  request.url = url_;
  request.headers =
      mcp_headers(headers_, {{"Accept", std::string(kAcceptBoth)}, {"Content-Type", "application/json"}});
  Posted posted;
  // An initialize asks for a new session, so it carries no old id. sent_session later tells
  // exchange() whether a 400 or 404 can be about the session at all.
  if (auto session = session_id(); session && !take_session) {
    request.headers.push_back({std::string(kSessionHeader), *session});
    posted.sent_session = true;
    logging::log_debug(kLogTarget, "MCP Streamable POST Request with Session ID: {}",
                       mask_session_id(*session));
  }
  request.body = text;
  auto stream = client.open(request, stop);
  if (!stream) return base::fail(mask_mcp_url(stream.error().message));
  posted.status = stream->status();
  if (posted.status < 200 || posted.status > 299) {
    posted.body = base::http::read_error_body_text(*stream, stop);
    return posted;
  }
  // Stored before the body is read: once the client sees the answer to its initialize, its next
  // POST already finds the id. An answer without a usable header leaves the stored id as it was.
  if (take_session) {
    const auto session = base::http::find_header(stream->headers(), kSessionHeader);
    if (session && visible_ascii(*session)) {
      std::lock_guard lock(mutex_);
      session_id_ = std::string(*session);
      logging::log_debug(kLogTarget, "MCP Session ID: {}", mask_session_id(*session_id_));
    }
  }
  // A blank body, as with a bare 202 to a notification, yields no message.
  if (!is_event_stream(stream->headers())) {
    auto all = stream->read_all(kMaxBodyBytes, stop);
    if (!all) return std::unexpected(std::move(all.error()));
    std::string body = base::unicode::from_utf8_lossy(all->body);
    if (!base::unicode::trim(body).empty()) sink(std::move(body));
    return posted;
  }
  base::sse::Decoder decoder;
  std::vector<base::sse::Event> events;
  // An error ends the loop with a failure, an empty optional is the normal end of the stream.
  // Events already passed to `sink` stay delivered in both cases, and an event still incomplete at
  // the end is dropped.
  for (;;) {
    auto piece = stream->next(stop);
    if (!piece) return base::fail("Failed to read from MCP SSE: " + mask_mcp_url(piece.error().message));
    if (!piece->has_value()) break;
    events.clear();
    if (auto fed = decoder.feed(**piece, events); !fed) {
      return base::fail("Failed to read from MCP SSE: " + fed.error().message);
    }
    for (auto& event : events) {
      if (!event.data.empty()) sink(base::unicode::from_utf8_lossy(event.data));
    }
  }
  return posted;
}

// Forgets the session first, so it stays forgotten when the new initialize fails. Returns false
// when no initialize was ever sent.
bool StreamableHttpTransport::reinitialise(std::stop_token stop) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    text = initialize_text_;
    session_id_.reset();
  }
  if (!text) return false;
  logging::log_debug(kLogTarget, "MCP session unknown to the server; initialising a new one");
  // The answer to this initialize is the transport's own business, not the waiting request's.
  auto init = post(short_client_, *text, true, stop, [](std::string) {});
  if (!init || init->status < 200 || init->status > 299) return false;
  // With take_session false, post() attaches the id that the initialize above has just stored. The
  // outcome is ignored; the retried message will show whether the session works.
  const std::string initialized = serialize_jsonrpc_request({.method = "notifications/initialized"});
  (void)post(short_client_, initialized, false, stop, [](std::string) {});
  return true;
}

// `may_reinitialise` bounds the recursion: request 7 refused with 404 gets a new session and one
// more try with false, and a second 404 becomes the failure of request 7.
void StreamableHttpTransport::exchange(const base::http::Client& client, const OutgoingMessage& message,
                                       bool may_reinitialise, std::stop_token stop) {
  const bool take_session = message.method == "initialize";
  bool answered = false;
  // Every text goes to the inbox, notifications and server requests included; they are parsed just
  // until the response with this message's id has been seen. The lambda may capture locals by
  // reference because post() calls it before returning.
  auto posted = post(client, message.text, take_session, stop, [&](std::string text) {
    if (message.id != 0 && !answered) {
      const IncomingMessage incoming = read_incoming_message(text);
      answered =
          incoming.kind == IncomingMessage::Kind::Response && id_matches(incoming.response.id, message.id);
    }
    inbox_.push(std::move(text));
  });
  if (!posted) {
    if (message.id != 0) inbox_.push_failure(std::move(posted.error()), message.id);
    return;
  }
  if (posted->status >= 200 && posted->status <= 299) {
    // The answer to a request comes in the body of its own POST or not at all.
    if (message.id != 0 && !answered)
      inbox_.push_failure(base::Error(std::string(kSseEndedText)), message.id);
    return;
  }
  // reinitialise() stands last because it discards the session; the cheaper conditions must hold
  // first.
  if (may_reinitialise && posted->sent_session && (posted->status == 400 || posted->status == 404) &&
      reinitialise(stop)) {
    exchange(client, message, false, stop);
    return;
  }
  logging::log_debug(kLogTarget, "MCP Streamable POST failed: {}", base::http::status_text(posted->status));
  if (message.id != 0) {
    inbox_.push_failure(base::Error("MCP request failed: " + display_url_ + " - " + posted->body),
                        message.id);
  }
}

base::Result<std::string> StreamableHttpTransport::receive(std::uint64_t current_id, const Wait& wait) {
  if (!started_) return base::fail(std::string(kNotStartedText));
  auto text = inbox_.pop(current_id, wait);
  // pop() reports a timeout or a cancellation by these exact texts, so they are compared here.
  // With id 0 there is no POST to stop.
  if (!text && current_id != 0 &&
      (text.error().message == kTimedOutText || text.error().message == kCancelledText)) {
    // The waiter gives the request up; its POST would hold a thread until the server answered.
    posts_.stop(current_id);
  }
  return text;
}

void StreamableHttpTransport::close() {
  if (closed_) return;
  closed_ = true;
  inbox_.finish(base::Error("MCP transport closed"));
  posts_.stop_all();
  // Read after the POSTs were told to stop. A transport that was never started, or whose server
  // gave no id, sends nothing.
  if (auto session = session_id(); session && started_) {
    base::http::Request request;
    request.method = "DELETE";
    request.url = url_;
    request.headers = mcp_headers(
        headers_, {{"Accept", std::string(kAcceptBoth)}, {std::string(kSessionHeader), *session}});
    // Bounded: a server that does not answer the goodbye must not hold the release.
    std::stop_source give_up;
    // The predicate is always false, so the wait ends after 2 s or on the timer's own stop. When
    // send() returns early, the jthread destructor requests that stop and joins without the full
    // delay. give_up is declared first and so outlives the thread that refers to it.
    std::jthread timer([&give_up](std::stop_token done) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, done, std::chrono::seconds(2), [] { return false; });
      give_up.request_stop();
    });
    (void)client_.send(request, give_up.get_token(), base::http::kErrorBodyLimit);
  }
}

}  // namespace libdrov::llm::tools::mcp
