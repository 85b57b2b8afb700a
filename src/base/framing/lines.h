// Incremental decoder of newline-delimited text: JSON lines, JSON-RPC over a pipe, NDJSON. Bytes
// in, complete lines out; no I/O. A line above the limit fails, and every call after a failure
// repeats it. A plain value: not thread-safe, never throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace libdrov::base::framing {

inline constexpr std::size_t kDefaultMaxLineBytes = std::size_t{64} << 20;

class LineDecoder {
 public:
  // `max_line_bytes` bounds the bytes before a line's LF, a CR among them.
  explicit LineDecoder(std::size_t max_line_bytes = kDefaultMaxLineBytes) : max_line_bytes_(max_line_bytes) {}

  // Appends to `out` each line that `bytes` completes, without its LF and without one CR before
  // it. Empty lines are lines too; bytes are passed through unchecked (UTF-8 is the caller's).
  Result<void> feed(std::string_view bytes, std::vector<std::string>& out);

  // End of stream: a last line without its LF is appended whole (a CR at its end stays, as
  // nothing shows it was a line end). Feeding after finish() fails.
  Result<void> finish(std::vector<std::string>& out);

 private:
  Result<void> set_failed(std::string message);
  Result<void> too_long();

  std::size_t max_line_bytes_;
  // The bytes of the line being read; never holds an LF.
  std::string pending_;
  bool finished_ = false;
  std::optional<Error> failure_;
};

}  // namespace libdrov::base::framing
