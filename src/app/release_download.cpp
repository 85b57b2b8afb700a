/*
 * Streams an HTTP response body into a newly created file and hashes the same chunks as they are
 * written. The caller gets the open descriptor with the digest, the size and the first bytes, so
 * it can check the digest with verify_sha256 and recognise an archive without reading the file
 * again.
 */
#include "app/release_download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include "app/archive_extract.h"
#include "base/unicode.h"

namespace libdrov::app {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string to_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

// write may take fewer bytes than it was offered, so the loop drops what was taken and offers the
// rest. On false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

base::Result<DownloadedFile> download_to_file(base::http::ResponseStream& body,
                                              const std::filesystem::path& path, std::uint64_t limit,
                                              std::stop_token stop) {
  auto write_failure = [](int code) {
    return base::fail("Failed to write temporary download file", io_error(code));
  };
  ::unlink(path.c_str());
  DownloadedFile file;
  file.fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.fd) return write_failure(errno);
  // From here on a failure takes the file away again.
  auto failed = [&](std::unexpected<base::Error> failure) {
    file.fd.reset();
    ::unlink(path.c_str());
    return failure;
  };
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return failed(
        base::fail("Failed to write temporary download file", base::Error("SHA-256 is not available")));
  }
  std::string bytes;
  while (true) {
    auto more = body.next_into(bytes, stop);
    if (!more) return failed(std::unexpected(more.error()));
    if (!*more) break;
    // file.size never exceeds limit, so the subtraction cannot wrap. With a limit of 100 and 90
    // bytes written, a chunk of 11 fails here before any of it reaches the file.
    if (bytes.size() > limit - file.size) {
      return failed(base::fail(fmt::format("Failed to download update: larger than {} bytes", limit)));
    }
    // The error is built from errno before failed closes and unlinks the file, since those calls
    // may overwrite errno.
    if (!write_all(file.fd.get(), bytes)) return failed(write_failure(errno));
    EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size());
    if (file.head.size() < kArchiveHeadBytes)
      file.head.append(bytes, 0, kArchiveHeadBytes - file.head.size());
    file.size += bytes.size();
  }
  // Some write errors surface only when the data is flushed, so success is not reported before
  // this.
  if (::fsync(file.fd.get()) != 0) return failed(write_failure(errno));
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_size = 0;
  EVP_DigestFinal_ex(digest.get(), hash, &hash_size);
  file.sha256 = to_hex(hash, hash_size);
  return file;
}

// An empty `expected` is a mismatch (0 characters against 64), so a blank digest does not skip the
// check.
base::Result<void> verify_sha256(std::string_view expected, std::string_view actual) {
  if (expected.size() >= 7 && expected.starts_with("sha256:")) expected.remove_prefix(7);
  expected = base::unicode::trim(expected);
  if (expected.size() == actual.size() && base::unicode::eq_ignore_ascii_case(expected, actual)) return {};
  return base::fail(fmt::format("Checksum mismatch. Expected: {}, Actual: {}", expected, actual));
}

}  // namespace libdrov::app
