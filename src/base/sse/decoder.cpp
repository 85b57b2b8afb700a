#include "base/sse/decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace libdrov::base::sse {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The next CR or LF of one feed's bytes. Each of the two is searched with memchr and a found
// position is kept until reading passes it, so every byte is looked at once per character and a
// stream without CR costs a single failed search per feed.
class LineEnds {
 public:
  explicit LineEnds(std::string_view bytes) : bytes_(bytes) {}

  std::size_t next(std::size_t from) { return std::min(find(from, '\n', lf_), find(from, '\r', cr_)); }

 private:
  std::size_t find(std::size_t from, char c, std::optional<std::size_t>& known) {
    if (!known || *known < from) {
      const void* found =
          from < bytes_.size() ? std::memchr(bytes_.data() + from, c, bytes_.size() - from) : nullptr;
      known = found == nullptr ? std::string_view::npos
                               : static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
    }
    return *known;
  }

  std::string_view bytes_;
  std::optional<std::size_t> lf_;
  std::optional<std::size_t> cr_;
};

std::optional<std::uint64_t> parse_retry(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  bool saturated = false;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) saturated = true;
    if (!saturated) n = n * 10 + digit;
  }
  return saturated ? std::numeric_limits<std::uint64_t>::max() : n;
}

std::string_view drop_one_space(std::string_view value) {
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

}  // namespace

Result<void> Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
  if (failure_) return std::unexpected(*failure_);
  if (finished_) return set_failed("server-sent events fed after the end of the stream");
  // The mark may arrive split over several feeds, so its bytes are held until they are decided.
  while (!bom_done_ && !bytes.empty()) {
    if (bytes.front() == kBom[bom_held_.size()]) {
      bom_held_.push_back(bytes.front());
      bytes.remove_prefix(1);
      if (bom_held_.size() == kBom.size()) {
        bom_held_.clear();
        bom_done_ = true;
      }
    } else {
      bom_done_ = true;
      const std::string held = std::exchange(bom_held_, {});
      if (auto fed = feed_lines(held, out); !fed) return fed;
    }
  }
  return feed_lines(bytes, out);
}

Result<void> Decoder::feed_lines(std::string_view bytes, std::vector<Event>& out) {
  std::size_t start = 0;
  if (skip_lf_ && !bytes.empty()) {
    if (bytes.front() == '\n') start = 1;
    skip_lf_ = false;
  }
  LineEnds line_ends(bytes);
  for (std::size_t end = line_ends.next(start); end != std::string_view::npos; end = line_ends.next(start)) {
    const std::string_view piece = bytes.substr(start, end - start);
    if (pending_.size() + piece.size() > options_.max_bytes) {
      return set_failed("server-sent event line longer than " + std::to_string(options_.max_bytes) +
                        " bytes");
    }
    std::string_view line = piece;
    if (!pending_.empty()) {
      pending_.append(piece);
      line = pending_;
    }
    if (auto done = process_line(line, out); !done) return done;
    pending_.clear();
    start = end + 1;
    if (bytes[end] == '\r') {
      if (start == bytes.size()) {
        skip_lf_ = true;
      } else if (bytes[start] == '\n') {
        ++start;
      }
    }
  }
  const std::string_view rest = bytes.substr(start);
  if (pending_.size() + rest.size() > options_.max_bytes) {
    return set_failed("server-sent event line longer than " + std::to_string(options_.max_bytes) + " bytes");
  }
  pending_.append(rest);
  return {};
}

Result<void> Decoder::process_line(std::string_view line, std::vector<Event>& out) {
  if (line.empty()) {
    if (has_data_) {
      out.emplace_back(event_.empty() ? std::string("message") : std::move(event_), std::move(data_),
                       std::move(id_), retry_);
    }
    clear_event();
    return {};
  }
  if (line.front() == ':') {
    if (options_.on_comment) options_.on_comment(drop_one_space(line.substr(1)));
    return {};
  }
  const std::size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  const std::string_view value =
      colon == std::string_view::npos ? std::string_view() : drop_one_space(line.substr(colon + 1));
  if (name == "data") {
    if (data_.size() + value.size() + (has_data_ ? 1 : 0) > options_.max_bytes) {
      return set_failed("server-sent event data longer than " + std::to_string(options_.max_bytes) +
                        " bytes");
    }
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (name == "event") {
    event_.assign(value);
  } else if (name == "id") {
    // The standard ignores such an id because it could not be sent back in a request header.
    if (value.find('\0') == std::string_view::npos) id_.emplace(value);
  } else if (name == "retry") {
    if (const auto retry = parse_retry(value)) {
      retry_ = retry;
      if (options_.on_retry) options_.on_retry(*retry);
    }
  }
  return {};
}

Result<void> Decoder::finish() {
  if (failure_) return std::unexpected(*failure_);
  finished_ = true;
  pending_.clear();
  bom_held_.clear();
  clear_event();
  return {};
}

void Decoder::clear_event() {
  event_.clear();
  data_.clear();
  has_data_ = false;
  id_.reset();
  retry_.reset();
}

Result<void> Decoder::set_failed(std::string message) {
  failure_ = Error(std::move(message));
  pending_.clear();
  pending_.shrink_to_fit();
  data_.clear();
  data_.shrink_to_fit();
  return std::unexpected(*failure_);
}

}  // namespace libdrov::base::sse
