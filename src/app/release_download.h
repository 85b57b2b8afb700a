// A release download written to a file of its own while it is hashed: the file is created
// exclusively with mode 0600 (an earlier file of that name is removed first, never written
// through), the SHA-256 digest is of exactly the bytes written, and a limit of our own bounds the
// size. A failed download removes its file. Blocking; cancellable by `stop`; any thread.
//
// Failure texts: "Failed to write temporary download file" (the operating system's error as its
// cause); "Failed to download update: larger than {} bytes"; the HTTP client's for a broken body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/io.h"
#include "base/error.h"
#include "base/http/client.h"

namespace libdrov::app {

struct DownloadedFile {
  UniqueFd fd;         // the file, open for reading and writing
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string head;    // the first bytes, at most kArchiveHeadBytes of them
  std::uint64_t size = 0;
};

base::Result<DownloadedFile> download_to_file(base::http::ResponseStream& body,
                                              const std::filesystem::path& path, std::uint64_t limit,
                                              std::stop_token stop);

// Whether the digest `actual` is the one `expected` names: a leading "sha256:" and white space
// around it are dropped, letters compare without case. Otherwise "Checksum mismatch. Expected:
// {}, Actual: {}".
base::Result<void> verify_sha256(std::string_view expected, std::string_view actual);

}  // namespace libdrov::app
