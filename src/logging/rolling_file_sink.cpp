#include "logging/rolling_file_sink.h"

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unicode.h"

namespace libdrov::logging {
namespace {

namespace fs = std::filesystem;

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err: return "ERROR";
    // The facade never produces these; they read as errors should another caller use them.
    case spdlog::level::critical: return "ERROR";
    case spdlog::level::off: return "ERROR";
    case spdlog::level::n_levels: return "ERROR";
  }
  return "ERROR";
}

// Writes all of `bytes` unless the file refuses; returns how many were written.
std::size_t write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view level,
                            std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  char stamp[32] = "0000-00-00 00:00:00";
  if (::localtime_r(&seconds, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  return fmt::format("{} | {} | {}\n", stamp, level, message);
}

base::Result<std::shared_ptr<RollingFileSink>> RollingFileSink::open(RollingFileOptions options) {
  auto sink = std::make_shared<RollingFileSink>(std::move(options));
  if (!sink->reopen()) {
    const int code = errno;
    return base::fail(fmt::format("Failed to open log file: {}",
                                  base::unicode::from_utf8_lossy(sink->options_.file.native())),
                      base::Error(std::system_category().message(code)));
  }
  return sink;
}

RollingFileSink::~RollingFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool RollingFileSink::reopen() {
  if (fd_ >= 0) ::close(fd_);
  // 0600: records may carry tool arguments, which are nobody else's business.
  fd_ = ::open(options_.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat info {};
  const bool known = ::fstat(fd_, &info) == 0;
  size_ = known ? static_cast<std::uint64_t>(info.st_size) : 0;
  device_ = known ? info.st_dev : 0;
  inode_ = known ? info.st_ino : 0;
  roll_at_ = options_.roll_bytes;
  return true;
}

bool RollingFileSink::still_live() const {
  struct stat on_disk {};
  return ::stat(options_.file.c_str(), &on_disk) == 0 && on_disk.st_dev == device_ &&
         on_disk.st_ino == inode_;
}

bool roll_into_archive(const RollingFileOptions& options) {
  const auto archive_path = [&](int number) {
    return options.archive_dir /
           fmt::format("{}.{}{}", options.archive_stem, number, options.archive_extension);
  };
  std::error_code ec;
  fs::create_directories(options.archive_dir, ec);
  if (!fs::is_directory(options.archive_dir, ec)) return false;
  fs::remove(archive_path(kArchiveCount), ec);
  for (int number = kArchiveCount - 1; number >= 1; --number) {
    // Gaps in the window are normal (fewer rolls so far); a missing archive just fails to move.
    fs::rename(archive_path(number), archive_path(number + 1), ec);
  }
  fs::rename(options.file, archive_path(1), ec);
  return !ec;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Another process logging to the same file may have rolled it, or someone removed it: writing on
  // into the old file would put the record in an archive, or in one already deleted.
  if ((fd_ < 0 || !still_live()) && !reopen()) return;
  const std::string line = format_log_line(msg.time, level_name(msg.level),
                                           std::string_view(msg.payload.data(), msg.payload.size()));
  size_ += write_all(fd_, line);
  if (size_ > roll_at_ && !(roll_into_archive(options_) && reopen()) && fd_ >= 0) {
    roll_at_ = size_ + options_.roll_bytes;
  }
}

}  // namespace libdrov::logging
