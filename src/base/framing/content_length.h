// Incremental decoder and encoder of the Content-Length framing of the LSP base protocol: header
// lines, an empty line, then exactly as many body bytes as "Content-Length: N" says. Bytes in,
// whole bodies out; no I/O. Failures are values, and every call after a failure repeats it (a
// frame after a bad one is never looked for). A plain value: not thread-safe, never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace libdrov::base::framing {

struct ContentLengthOptions {
  // A larger stated length fails before any of its body is buffered.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // A longer header line fails; header lines are short, so this bounds a stream of junk.
  std::size_t max_header_line_bytes = 64 * 1024;
  // The length line is recognised only as "Content-Length: " written exactly so, as language
  // servers write it; true also accepts the name in any case.
  bool ignore_name_case = false;
};

class ContentLengthDecoder {
 public:
  ContentLengthDecoder() = default;
  explicit ContentLengthDecoder(ContentLengthOptions options) : options_(options) {}

  // Appends to `out` each body that `bytes` completes. A header line is one ending in LF (a CR
  // before it is allowed); a line holding only the line end closes the block. Other headers
  // (Content-Type) are ignored; with several length lines the last one counts.
  Result<void> feed(std::string_view bytes, std::vector<std::string>& out);

  // End of stream: succeeds only between frames. Feeding after finish() fails.
  Result<void> finish();

 private:
  enum class State { Header, Body };

  Result<void> header_line(std::string_view line);
  Result<void> set_failed(std::string message);

  ContentLengthOptions options_;
  State state_ = State::Header;
  // Header: the bytes of the header line being read. Body: the body read so far.
  std::string pending_;
  // Whether any byte of the current frame has been read.
  bool in_frame_ = false;
  std::optional<std::uint64_t> length_;
  bool finished_ = false;
  std::optional<Error> failure_;
};

// The frame of `body`: "Content-Length: N\r\n\r\n" followed by the body.
std::string encode(std::string_view body);

}  // namespace libdrov::base::framing
