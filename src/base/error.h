// Failures as values. An `Error` holds the message text, which is behaviour (callers classify
// failures by what it contains), optionally the underlying failure it wraps, and the wait the
// failing side asked for before another try, when it named one.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace libdrov::base {

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;
  // A server's Retry-After on a failed answer; not part of the text.
  std::optional<std::chrono::milliseconds> retry_after;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(std::string text, Error underlying)
      : message(std::move(text)), cause(std::make_shared<const Error>(std::move(underlying))) {}

  // The message followed by each cause, joined by ": " (what a log line shows).
  std::string chain() const {
    std::string out = message;
    for (const Error* e = cause.get(); e != nullptr; e = e->cause.get()) {
      out += ": ";
      out += e->message;
    }
    return out;
  }

  // The first wait named along the chain, outermost first.
  std::optional<std::chrono::milliseconds> asked_wait() const {
    for (const Error* e = this; e != nullptr; e = e->cause.get()) {
      if (e->retry_after) return e->retry_after;
    }
    return std::nullopt;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.chain() == b.chain(); }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

}  // namespace libdrov::base
