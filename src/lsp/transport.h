// The wire of a language server: JSON-RPC messages in Content-Length frames. MessageReader turns
// the server's output bytes into classified messages, incrementally and without I/O; the frame
// functions build whole frames to write. A well-framed body that is no readable message is
// skipped; only a framing failure (bad header, a length over 64 MiB, the end inside a frame)
// ends reading, and every call after it repeats that failure. Plain values; never throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/framing/content_length.h"
#include "base/jsonrpc/jsonrpc.h"

namespace libdrov::lsp {

using base::jsonrpc::IncomingMessage;

class MessageReader {
 public:
  // Appends each message that `bytes` completes to `out`.
  base::Result<void> feed(std::string_view bytes, std::vector<IncomingMessage>& out);
  // The end of the output: succeeds only between frames.
  base::Result<void> finish() { return decoder_.finish(); }
  // Bodies skipped as unreadable so far.
  std::uint64_t skipped() const { return skipped_; }

 private:
  base::framing::ContentLengthDecoder decoder_;
  std::vector<std::string> bodies_;
  std::uint64_t skipped_ = 0;
};

// Frames with compact JSON bodies, members in the order jsonrpc, id, method, params (result or
// error for answers); objects inside params and results with sorted keys. Null params are left out.
std::string request_frame(std::uint32_t id, std::string_view method, const nlohmann::json& params);
std::string notification_frame(std::string_view method, const nlohmann::json& params);
std::string result_frame(const nlohmann::json& id, const nlohmann::json& result);
std::string error_frame(const nlohmann::json& id, std::int64_t code, std::string_view message);

}  // namespace libdrov::lsp
