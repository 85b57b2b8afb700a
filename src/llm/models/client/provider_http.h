// The HTTP exchange the Messages and Ollama variants make themselves: a POST through a client,
// a status outside 200..299 turned into "{prefix} {status}: {body}" (and written to the packet
// log as an error), and a whole answer read as one JSON document. Bounded: an error body is read
// up to 1 MiB, an answer up to 64 MiB. Any thread; every wait is cancellable through the stop
// token, and the answer stream owns its transfer.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http/client.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models::client {

// The most of an answer body read; a longer one fails as undecodable.
inline constexpr std::size_t kAnswerBodyLimit = std::size_t{64} << 20;

// Sends `request` and hands back the answer once its head is in. Fails with the HTTP client's
// text, or, for a status outside 200..299, with "{prefix} {status}: {body}" after logging it.
base::Result<base::http::ResponseStream> open_checked(const base::http::Client& http,
                                                      const base::http::Request& request,
                                                      ProviderVariant variant, std::string_view operation,
                                                      std::string_view error_prefix, std::stop_token stop);

// A 2xx answer whose body is the provider's own failure report: the failure a status outside
// 200..299 gives, "{prefix} {status}: {body}" with the body as compact JSON, after logging it.
base::Error answer_body_failure(ProviderVariant variant, std::string_view operation,
                                std::string_view error_prefix, int status, const nlohmann::json& body);

// What a streamed answer held before its first event, up to the bound of an error body: a
// provider that refuses a request may still answer with a success status, its error a JSON
// document in place of events, in which an event decoder finds nothing. Dropped at the first
// event, so an ordinary stream keeps one copy of its first read, and only until its first event.
class BodyBeforeEvents {
 public:
  // Bytes read, before the decoder takes them.
  void read(std::string_view bytes) {
    if (!seen_) head_.append(bytes.substr(0, base::http::kErrorBodyLimit - head_.size()));
  }
  void event_seen() {
    if (seen_) return;
    seen_ = true;
    std::string().swap(head_);
  }
  // The bytes kept: once the body has ended without any event, the body (up to the bound);
  // empty once an event came.
  std::string& whole() { return head_; }

 private:
  bool seen_ = false;
  std::string head_;
};

// The rest of an accepted answer as one JSON value, or "error decoding response body: {}" for a
// body that is too long, breaks off or is not JSON.
base::Result<nlohmann::json> read_json_answer(base::http::ResponseStream& answer, std::stop_token stop);

}  // namespace libdrov::llm::models::client
