/*
 * Runs a session over two channels: a reader thread holds the event stream open and turns its
 * lines into event texts, while send posts messages to the announced address. Event texts and POST
 * answers meet in one inbox, from which receive takes them. start must succeed before receive
 * works, and set_endpoint must come before send. start and the reader share the connect outcome
 * under mutex_. close finishes the inbox, then ends the POST threads and the reader.
 */
#include "llm/tools/mcp/sse_transport.h"

#include <utility>

#include "base/framing/lines.h"
#include "base/http/client.h"
#include "base/http/status.h"
#include "base/text/redact_secrets.h"
#include "base/unicode.h"
#include "llm/tools/mcp/jsonrpc.h"
#include "llm/tools/mcp/mcp_url.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::mcp {
namespace {

constexpr std::string_view kUserAgent = "drovane/0.7.5";

// The POST answer's body, when it is a response to request `id`, goes to the inbox; a status
// outside 2xx becomes the failure of that request.
void post_message(const base::http::Client& client, base::http::Request request, std::string display_url,
                  std::uint64_t id, Inbox& inbox, std::stop_token stop) {
  // An id of 0 marks a message whose failure no request waits for, so nothing is queued.
  const auto fail = [&](const base::Error& error) {
    if (id != 0) inbox.push_failure(base::Error(mask_mcp_url(error.message)), id);
  };
  auto opened = client.open(std::move(request), stop);
  if (!opened) return fail(opened.error());
  const int status = opened->status();
  if (status < 200 || status > 299) {
    logging::log_debug(kLogTarget, "MCP POST failed: {} {}", base::http::status_text(status),
                       mask_session_query(display_url));
    // The status comes before the body: an error answer is read only as far as the part of it
    // that is kept.
    if (id != 0)
      inbox.push_failure(base::Error("MCP request failed: " + display_url + " - " +
                                     base::http::read_error_body_text(*opened, stop)),
                         id);
    return;
  }
  auto answer = opened->read_all(kMaxBodyBytes, stop);
  if (!answer) return fail(answer.error());
  const std::string body = base::unicode::from_utf8_lossy(answer->body);
  // An empty body is no failure: the reply to the request may still come over the event stream.
  if (!body.empty()) inbox.push(body);
}

}  // namespace

// Collects one event over several calls; none means that no event is complete yet. "event:
// endpoint", "data: /msg?s=7" and an empty line give the endpoint marker followed by "/msg?s=7".
base::Result<std::optional<std::string>> SseEventReader::line(std::string_view line) {
  if (line.starts_with("event:")) {
    type_ = std::string(base::unicode::trim(line.substr(6)));
    return std::nullopt;
  }
  if (line.starts_with("data:")) {
    auto rest = line.substr(5);
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    // Data lines without the blank line that ends an event would otherwise grow without end.
    if (data_.size() + rest.size() > max_data_bytes_) {
      data_.clear();
      data_.shrink_to_fit();
      return base::fail("server-sent event data longer than " + std::to_string(max_data_bytes_) + " bytes");
    }
    data_ += rest;
    return std::nullopt;
  }
  // Other fields, such as "id:" and "retry:", and comment lines starting with ":" are ignored
  // without ending the event.
  if (!line.empty()) return std::nullopt;
  // Repeated empty lines give nothing, but a type alone is enough for an event, whose text is then
  // empty.
  if (type_.empty() && data_.empty()) return std::nullopt;
  std::string out = type_ == "endpoint" ? std::string(kEndpointMarker) + data_ : std::move(data_);
  type_.clear();
  data_.clear();
  return out;
}

SseTransport::SseTransport(std::string url, std::map<std::string, std::string> headers)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      client_(make_mcp_http_client(kUserAgent)),
      short_client_(make_mcp_http_client(kUserAgent, kShortPostLimit)) {}

// The threads use this object's members, so they are ended before any member is destroyed.
SseTransport::~SseTransport() { close(); }

base::Result<void> SseTransport::start(const Wait& wait) {
  logging::log_debug(kLogTarget, "Connecting to MCP SSE: {}", mask_mcp_url(url_));
  reader_ = std::jthread([this](std::stop_token stop) { read_stream(stop); });
  std::unique_lock lock(mutex_);
  // The predicate covers a reader that reports before the wait begins, when its notification would
  // find nobody waiting.
  wait_bounded(connected_, lock, wait, [&] { return connect_done_; });
  if (!connect_done_) {
    // close joins the reader, which may need mutex_ to report its outcome; joining with the lock
    // held could deadlock.
    lock.unlock();
    close();
    return base::fail("Failed to connect to MCP SSE endpoint: " +
                      std::string(wait.stop.stop_requested() ? kCancelledText : kTimedOutText));
  }
  if (connect_failure_) {
    auto failure = *connect_failure_;
    lock.unlock();
    close();
    return std::unexpected(std::move(failure));
  }
  started_ = true;
  return {};
}

void SseTransport::read_stream(std::stop_token stop) {
  base::http::Request request;
  request.url = url_;
  request.headers = mcp_headers(headers_, {{"Accept", std::string(kAcceptBoth)}});
  auto stream = client_.open(request, stop);
  // Must be called on every path out of connecting, or start waits until its deadline or a stop.
  auto connect_outcome = [this](std::optional<base::Error> failure) {
    {
      std::lock_guard lock(mutex_);
      connect_done_ = true;
      connect_failure_ = std::move(failure);
    }
    connected_.notify_all();
  };
  if (!stream) {
    connect_outcome(
        base::Error("Failed to connect to MCP SSE endpoint: " + mask_mcp_url(stream.error().message)));
    return;
  }
  logging::log_debug(kLogTarget, "MCP SSE Status: {}", base::http::status_text(stream->status()));
  if (stream->status() < 200 || stream->status() > 299) {
    const std::string body = base::http::read_error_body_text(*stream, stop);
    connect_outcome(base::Error("Failed to connect to MCP SSE endpoint: " +
                                base::http::status_text(stream->status()) + " - " + body));
    return;
  }
  // start may return from here on, before any event is read, so the endpoint can still be unknown
  // at that time.
  connect_outcome(std::nullopt);
  base::framing::LineDecoder decoder;
  SseEventReader events;
  std::vector<std::string> lines;
  for (;;) {
    auto piece = stream->next(stop);
    if (!piece) {
      inbox_.finish(base::Error("Failed to read from MCP SSE: " + mask_mcp_url(piece.error().message)));
      return;
    }
    lines.clear();
    // A piece without a value is the end of the stream, not an error. The decoder is then asked
    // for what it still holds, but an event that no empty line closed is not delivered.
    const bool ended = !piece->has_value();
    auto fed = ended ? decoder.finish(lines) : decoder.feed(**piece, lines);
    if (!fed) {
      inbox_.finish(base::Error("Failed to read from MCP SSE: " + fed.error().message));
      return;
    }
    for (const auto& line : lines) {
      // The lines carry tool results, and what a tool read may hold keys; the endpoint event's
      // address carries the session id, which lets whoever holds it post into the session.
      if (logging::log_enabled(logging::Level::Debug)) {
        logging::log_debug(kLogTarget, "MCP SSE Line: [{}]",
                           base::text::redact_secrets(mask_session_query(line)));
      }
      auto event = events.line(line);
      if (!event) {
        inbox_.finish(base::Error("Failed to read from MCP SSE: " + event.error().message));
        return;
      }
      // push can wait while the inbox is full, which holds back further reading from the stream.
      if (*event) inbox_.push(base::unicode::from_utf8_lossy(**event));
    }
    if (ended) {
      inbox_.finish(base::Error(std::string(kSseEndedText)));
      return;
    }
  }
}

base::Result<void> SseTransport::send(const OutgoingMessage& message, const Wait& wait) {
  if (!endpoint_) return base::fail(std::string(kNoEndpointText));
  auto address = resolve_sse_endpoint(url_, *endpoint_);
  if (!address) return std::unexpected(std::move(address.error()));
  std::string display = mask_mcp_url(*address);
  logging::log_debug(kLogTarget, "MCP POST Request to: {}", mask_session_query(display));
  base::http::Request request;
  request.method = "POST";
  request.url = std::move(*address);
  // The configured headers are the stream server's credentials: an endpoint elsewhere does not
  // get them.
  const std::map<std::string, std::string> none;
  request.headers = mcp_headers(same_origin(url_, request.url) ? headers_ : none,
                                {{"Accept", std::string(kAcceptBoth)},
                                 {"Accept-Language", "en-US,en;q=0.9,zh-CN;q=0.8,zh;q=0.7"},
                                 {"Connection", "keep-alive"},
                                 {"Content-Type", "application/json"}});
  request.body = message.text;
  const std::uint64_t id = message.id;
  if (id == 0) {
    // Posted on the calling thread, so such messages leave in the order of the calls. Success is
    // returned whatever became of the POST.
    post_message(short_client_, request, display, id, inbox_, wait.stop);
    return {};
  }
  // Success here means only that the POST was handed over; its failure reaches the caller through
  // the inbox under this id. The lambda owns its request and texts because send may return before
  // the POST is done, and its stop token comes from posts_, not from `wait`.
  posts_.run([this, request = std::move(request), display = std::move(display), id](std::stop_token stop) {
    post_message(client_, request, display, id, inbox_, stop);
  });
  return {};
}

base::Result<std::string> SseTransport::receive(std::uint64_t current_id, const Wait& wait) {
  if (!started_) return base::fail(std::string(kNotStartedText));
  return inbox_.pop(current_id, wait);
}

void SseTransport::close() {
  // Finished first, so that a reader waiting for room in the inbox lets go.
  inbox_.finish(base::Error(std::string(kSseEndedText)));
  posts_.stop_all();
  // A second call, as when the destructor follows a failed start, finds the reader already joined
  // and skips it.
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
}

// The address is kept as announced and resolved anew by each send.
void SseTransport::set_endpoint(std::string endpoint) { endpoint_ = std::move(endpoint); }

base::Result<std::unique_ptr<SseTransport>> build_sse_transport(std::string url,
                                                                std::map<std::string, std::string> headers,
                                                                const Wait& wait) {
  auto transport = std::make_unique<SseTransport>(std::move(url), std::move(headers));
  // On failure the transport is destroyed on return, which closes it once more.
  if (auto started = transport->start(wait); !started) return std::unexpected(std::move(started.error()));
  return transport;
}

}  // namespace libdrov::llm::tools::mcp
