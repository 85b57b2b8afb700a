// A log file that rolls by size: once the live file is larger than the threshold it moves into the
// archive directory as "{stem}.1.log", older archives move up by one and the one beyond
// `kArchiveCount` is deleted. When the live file was moved away under the sink (another process
// logging to it rolled it, or it was removed), the next record opens it anew. Files are created
// with mode 0600. Writes from any thread are serialised by the sink's own mutex; a write that fails
// is dropped, never reported. The roll itself is also offered alone, for logs written without a
// sink (the packet log).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>
#include <sys/types.h>

#include "base/error.h"

namespace libdrov::logging {

inline constexpr std::uint64_t kRollBytes = 52'428'800;
inline constexpr int kArchiveCount = 5;

struct RollingFileOptions {
  std::filesystem::path file;
  std::filesystem::path archive_dir;
  std::string archive_stem;  // archives are named "{archive_stem}.{n}{archive_extension}"
  std::uint64_t roll_bytes = kRollBytes;
  std::string archive_extension = ".log";
};

// Moves the live file into the archive window (creating the archive directory when missing),
// dropping the oldest archive. False when the directory cannot be made or the file not moved;
// the caller serialises rolls of one file.
bool roll_into_archive(const RollingFileOptions& options);

// "YYYY-MM-DD HH:MM:SS | LEVEL | message\n" with the local date and time of `time`.
std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view level,
                            std::string_view message);

class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (or creates) the live file for appending; fails when it cannot be opened.
  static base::Result<std::shared_ptr<RollingFileSink>> open(RollingFileOptions options);

  explicit RollingFileSink(RollingFileOptions options) : options_(std::move(options)) {}
  ~RollingFileSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  // Opens the live file anew; false (and no file) when it cannot be opened.
  bool reopen();
  // Whether the file at the live path is still the one open here.
  bool still_live() const;

  const RollingFileOptions options_;
  // The members below are guarded by base_sink::mutex_.
  int fd_ = -1;
  dev_t device_ = 0;  // identity of the open file
  ino_t inode_ = 0;
  std::uint64_t size_ = 0;
  // Size beyond which the next roll is tried; pushed further out when a roll fails, so a broken
  // archive directory does not shift the archives on every record.
  std::uint64_t roll_at_ = 0;
};

}  // namespace libdrov::logging
