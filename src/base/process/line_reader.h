// Reading a child's output pipe line by line on a thread of its own: lines (without their LF)
// go to a callback until the end of the input, a stop request, a line above the limit or the
// callback's refusal. Nothing is handed over once the host's exit has begun ending its children
// (child_process.h). Blocks the calling thread; never throws.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/framing/lines.h"
#include "base/process/child_process.h"
#include "base/process/owned_fd.h"
#include "base/process/pipe_io.h"

namespace libdrov::base::process {

inline constexpr std::size_t kLineReadChunk = 8192;

// `on_line(std::optional<std::string>)` returns whether to go on; a line longer than
// `max_line_bytes` is handed over as none, and reading ends there.
template <typename OnLine>
void read_lines(const OwnedFd& fd, std::stop_token stop, std::size_t max_line_bytes, OnLine on_line) {
  framing::LineDecoder decoder(max_line_bytes);
  std::vector<std::string> lines;
  std::array<char, kLineReadChunk> buffer{};
  bool too_long = false;
  bool refused = false;
  (void)read_until_end(fd.get(), buffer, runtime::Wait::until_stopped(std::move(stop)),
                       [&](std::string_view bytes) {
                         park_if_host_exiting();
                         lines.clear();
                         // The lines this chunk completed before one that is too long are
                         // whole: they go first.
                         too_long = !decoder.feed(bytes, lines);
                         for (auto& line : lines) {
                           if (!on_line(std::optional<std::string>(std::move(line)))) {
                             refused = true;
                             return false;
                           }
                         }
                         return !too_long;
                       });
  park_if_host_exiting();
  if (refused) return;
  if (too_long) {
    on_line(std::optional<std::string>());
    return;
  }
  lines.clear();
  if (decoder.finish(lines)) {
    for (auto& line : lines) {
      if (!on_line(std::optional<std::string>(std::move(line)))) return;
    }
  }
}

}  // namespace libdrov::base::process
