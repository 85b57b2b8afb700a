#include "base/process/process_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/process/owned_fd.h"

namespace libdrov::base::process {
namespace {

// At most `limit` bytes of a /proc file; empty when it cannot be read.
std::string read_proc_file(const std::string& path, std::size_t limit) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  std::string out(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    const ssize_t n = ::read(fd.get(), out.data() + used, limit - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

template <typename Int>
bool parse_int(std::string_view text, Int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

// "pid (name) S ppid pgrp ... num_threads ...": the name may hold blanks and parentheses, so the
// fields are read after its last ")".
bool parse_stat(std::string_view stat, ProcessEntry& entry) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  std::string_view rest = stat.substr(close + 2);
  entry.state = rest.front();
  // The fields after the state, up to num_threads, the 17th.
  std::array<std::string_view, 17> fields{};
  for (auto& field : fields) {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return false;
    rest.remove_prefix(blank + 1);
    field = rest.substr(0, rest.find(' '));
  }
  return parse_int(fields[0], entry.parent) && parse_int(fields[1], entry.group) &&
         parse_int(fields[16], entry.threads);
}

bool any_live_member(const std::vector<ProcessEntry>& table, std::span<const pid_t> groups) {
  return std::any_of(table.begin(), table.end(), [&](const ProcessEntry& entry) {
    return entry.live() && std::find(groups.begin(), groups.end(), entry.group) != groups.end();
  });
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* item = ::readdir(dir)) {
    ProcessEntry entry;
    if (!parse_int(std::string_view(item->d_name), entry.pid)) continue;
    const std::string stat = read_proc_file("/proc/" + std::string(item->d_name) + "/stat", 1024);
    if (parse_stat(stat, entry)) out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

std::vector<ProcessEntry> live_processes_matching(std::string_view needle) {
  std::vector<ProcessEntry> out;
  for (ProcessEntry& entry : list_processes()) {
    if (!entry.live()) continue;
    std::string line = read_proc_file("/proc/" + std::to_string(entry.pid) + "/cmdline", 65536);
    std::replace(line.begin(), line.end(), '\0', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.find(needle) == std::string::npos) continue;
    entry.command_line = std::move(line);
    out.push_back(std::move(entry));
  }
  return out;
}

bool wait_groups_gone(std::span<const pid_t> groups, std::chrono::steady_clock::time_point deadline) {
  // Most groups are gone within a millisecond of their signal; a slow one is not polled hard.
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (!any_live_member(list_processes(), groups)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

}  // namespace libdrov::base::process
