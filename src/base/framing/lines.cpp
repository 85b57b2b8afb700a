#include "base/framing/lines.h"

#include <cstring>
#include <utility>

namespace libdrov::base::framing {

Result<void> LineDecoder::feed(std::string_view bytes, std::vector<std::string>& out) {
  if (failure_) return std::unexpected(*failure_);
  if (finished_) return set_failed("lines fed after the end of the stream");
  std::size_t start = 0;
  while (start < bytes.size()) {
    const void* found = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    if (found == nullptr) break;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    const std::string_view piece = bytes.substr(start, end - start);
    if (pending_.size() + piece.size() > max_line_bytes_) return too_long();
    std::string line = std::exchange(pending_, {});
    line.append(piece);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  const std::string_view rest = bytes.substr(start);
  if (pending_.size() + rest.size() > max_line_bytes_) return too_long();
  pending_.append(rest);
  return {};
}

Result<void> LineDecoder::finish(std::vector<std::string>& out) {
  if (failure_) return std::unexpected(*failure_);
  if (!finished_ && !pending_.empty()) out.push_back(std::exchange(pending_, {}));
  finished_ = true;
  return {};
}

Result<void> LineDecoder::too_long() {
  return set_failed("line longer than " + std::to_string(max_line_bytes_) + " bytes");
}

Result<void> LineDecoder::set_failed(std::string message) {
  failure_ = Error(std::move(message));
  pending_.clear();
  pending_.shrink_to_fit();
  return std::unexpected(*failure_);
}

}  // namespace libdrov::base::framing
