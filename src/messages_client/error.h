// The one failure type of the Messages client, whose display text is what callers see and
// classify, and the two records in which the service reports errors: the body of an unsuccessful
// answer and the payload of an "error" event. Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record/field.h"

namespace libdrov::messages_client {

struct MessagesApiError {
  enum class Kind {
    Http,
    Json,
    Api,
    RateLimit,
    InvalidRequest,
    Authentication,
    Server,
    Network,
    StreamParse
  };
  Kind kind = Kind::Http;
  // Api and Server: the HTTP status.
  std::uint16_t status = 0;
  // The text the kind carries: the HTTP client's or JSON reader's description, the body as read,
  // or the inner message of a 400 error body.
  std::string message;
  // Api from a 400 error body: the inner error's type (never shown).
  std::optional<std::string> error_type;
  // RateLimit: the `retry-after` number as sent, if it was one.
  std::optional<std::uint64_t> retry_after;
  // A 429 or 503 answer: the wait its Retry-After asks for, seconds or an HTTP date (never shown).
  std::optional<std::chrono::milliseconds> wait;

  static MessagesApiError http(std::string description) { return {Kind::Http, 0, std::move(description)}; }
  static MessagesApiError api(std::uint16_t status, std::string message,
                              std::optional<std::string> error_type = std::nullopt) {
    return {Kind::Api, status, std::move(message), std::move(error_type)};
  }
  static MessagesApiError rate_limit(std::optional<std::uint64_t> retry_after, std::string message) {
    return {Kind::RateLimit, 0, std::move(message), std::nullopt, retry_after};
  }
  static MessagesApiError invalid_request(std::string body) {
    return {Kind::InvalidRequest, 0, std::move(body)};
  }
  static MessagesApiError authentication(std::string body) {
    return {Kind::Authentication, 0, std::move(body)};
  }
  static MessagesApiError server(std::uint16_t status, std::string body) {
    return {Kind::Server, status, std::move(body)};
  }
  static MessagesApiError stream_parse(std::string text) { return {Kind::StreamParse, 0, std::move(text)}; }

  // "API error (400): ...", "Rate limit exceeded. Retry after: Some(30)", ...
  std::string text() const;
  // The caller's general failure value: the display text as its message, and the wait.
  base::Error to_error() const {
    base::Error error(text());
    error.retry_after = wait;
    return error;
  }

  friend bool operator==(const MessagesApiError&, const MessagesApiError&) = default;
};

struct ApiErrorDetail {
  std::string type;
  std::string message;
  static constexpr auto kRecord = base::record::describe<ApiErrorDetail>(
      "struct ApiErrorDetail", base::record::field("type", &ApiErrorDetail::type),
      base::record::field("message", &ApiErrorDetail::message));
  friend bool operator==(const ApiErrorDetail&, const ApiErrorDetail&) = default;
};

struct ApiErrorResponse {
  std::string type;
  ApiErrorDetail error;
  static constexpr auto kRecord = base::record::describe<ApiErrorResponse>(
      "struct ApiErrorResponse", base::record::field("type", &ApiErrorResponse::type),
      base::record::field("error", &ApiErrorResponse::error));
  friend bool operator==(const ApiErrorResponse&, const ApiErrorResponse&) = default;
};

struct StreamError {
  std::string type;
  std::string message;
  static constexpr auto kRecord = base::record::describe<StreamError>(
      "struct StreamError", base::record::field("type", &StreamError::type),
      base::record::field("message", &StreamError::message));
  friend bool operator==(const StreamError&, const StreamError&) = default;
};

// Read from text; failures are "{} at line {} column {}".
base::Result<ApiErrorResponse> deserialize_api_error_response(std::string_view text);
base::Result<StreamError> deserialize_stream_error(std::string_view text);

}  // namespace libdrov::messages_client
