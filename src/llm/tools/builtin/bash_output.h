// The output of one shell command as it streams in: everything up to 30,000 bytes, past that
// only a head and a tail of 15,000 bytes each and a count of the lines between them, so memory
// stays bounded whatever the command prints. Not thread-safe; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace libdrov::llm::tools::builtin {

class BoundedOutput {
 public:
  static constexpr std::size_t kLimitBytes = 30000;
  static constexpr std::size_t kKeepBytes = 15000;

  void append(std::string_view bytes);
  std::uint64_t size() const { return total_; }

  // What base::text::truncate_lines_middle makes of all the bytes appended, with each invalid
  // UTF-8 sequence then replaced by U+FFFD.
  std::string text() const;

 private:
  // Room beyond 15,000 bytes for finding character boundaries at the cuts.
  static constexpr std::size_t kSlack = 8;

  std::string head_;  // the first kLimitBytes + 1 bytes at most
  std::string tail_;  // the last bytes, at least kKeepBytes + kSlack of them once past the limit
  std::uint64_t total_ = 0;
  std::uint64_t newlines_ = 0;  // in all bytes appended
};

}  // namespace libdrov::llm::tools::builtin
