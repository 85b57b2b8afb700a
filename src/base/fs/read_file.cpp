#include "base/fs/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/unicode.h"

namespace libdrov::base::fs {

namespace {

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<Error> os_failure(int code) { return fail(os_error_text(code)); }

}  // namespace

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec)) && !ec;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes, FileKinds kinds) {
  const bool regular_only = kinds == FileKinds::RegularOnly;
  const FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0))};
  if (file.fd < 0) return os_failure(errno);
  struct stat st {};
  const bool regular = ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular_only && !regular) return fail("not a regular file");
  std::string bytes;
  try {
    if (regular && st.st_size > 0) {
      // One byte past the limit is enough to tell that the file is too large.
      const auto size = static_cast<std::uintmax_t>(st.st_size);
      bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_bytes) + 1));
    }
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return os_failure(errno);
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (bytes.size() > max_bytes) return fail(fmt::format("file is larger than {} bytes", max_bytes));
    }
  } catch (const std::bad_alloc&) {
    return os_failure(ENOMEM);
  } catch (const std::length_error&) {
    return os_failure(ENOMEM);
  }
  return bytes;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes,
                                   FileKinds kinds) {
  auto bytes = read_file(path, max_bytes, kinds);
  if (bytes && !unicode::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace libdrov::base::fs
