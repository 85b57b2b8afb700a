/*
 * Checks whether a path exists and reads whole files as validated UTF-8, turning system error
 * codes into error values with text and number.
 */
#include "skills/text_file.h"

#include <cerrno>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/unicode.h"

namespace libdrov::skills {

namespace {

std::unexpected<base::Error> os_failure(int code) {
  return base::fail(std::system_category().message(code) + " (os error " + std::to_string(code) + ")");
}

struct FileCloser {
  int fd;
  // Closes the descriptor on every way out of read_utf8_file, errors included; a failed open
  // leaves a negative one, which is skipped.
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec)) && !ec;
}

base::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  const FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return os_failure(errno);
  std::string text;
  char buffer[64 * 1024];
  try {
    for (;;) {
      const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
      // A signal may interrupt the read before any data arrives; it is simply repeated.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return os_failure(errno);
      if (got == 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return os_failure(ENOMEM);
  }
  // Checked on the whole text, because a multi-byte character may straddle two reads.
  if (!base::unicode::is_valid_utf8(text)) return base::fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace libdrov::skills
