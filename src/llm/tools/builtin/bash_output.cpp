#include "llm/tools/builtin/bash_output.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/truncate.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {
namespace {

std::uint64_t count_newlines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

void BoundedOutput::append(std::string_view bytes) {
  total_ += bytes.size();
  newlines_ += count_newlines(bytes);
  if (head_.size() <= kLimitBytes) {
    const std::size_t room = kLimitBytes + 1 - head_.size();
    head_.append(bytes.substr(0, std::min(room, bytes.size())));
  }
  constexpr std::size_t keep = kKeepBytes + kSlack;
  if (bytes.size() >= keep) {
    tail_.assign(bytes.substr(bytes.size() - keep));
    return;
  }
  tail_.append(bytes);
  // Trimmed only when twice the size it needs, so each byte is moved a bounded number of times.
  if (tail_.size() > 2 * keep) tail_.erase(0, tail_.size() - keep);
}

std::string BoundedOutput::text() const {
  if (total_ <= kLimitBytes) return base::unicode::from_utf8_lossy(head_);
  const std::string_view head = base::text::prefix_within_bytes(head_, kKeepBytes);
  const std::string_view tail = base::text::suffix_within_bytes(tail_, kKeepBytes);
  // The middle runs from the end of the head to the start of the tail; its lines are those of
  // all bytes less those of the two ends, plus a last piece without a line end.
  const std::uint64_t middle_bytes = total_ - head.size() - tail.size();
  std::uint64_t lines = newlines_ - count_newlines(head) - count_newlines(tail);
  if (middle_bytes > 0) {
    const std::size_t before_tail = tail_.size() - tail.size() - 1;
    if (tail_[before_tail] != '\n') ++lines;
  }
  return fmt::format("{}\n\n... [{} lines truncated] ...\n\n{}", base::unicode::from_utf8_lossy(head), lines,
                     base::unicode::from_utf8_lossy(tail));
}

}  // namespace libdrov::llm::tools::builtin
