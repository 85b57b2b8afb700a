// Unpacking a release archive (ZIP, or tar compressed with gzip, read by libarchive) into a
// directory of its own. Every entry lands below that directory at its recorded relative path:
// absolute paths, ".." and link targets that would lead outside (or that climb with ".." after a
// name, which may itself be a link) are refused, nothing is ever written through a link, files
// get their recorded permission bits masked to 0777 (no setuid, setgid or sticky bit), ownership
// and times are ignored, and the files may add up to no more than a limit. Blocking; any thread.
// What was written before a failure stays in the directory.
//
// ZIP entries may be stored or compressed with deflate, bzip2, LZMA, zstd or xz.
//
// Failure texts: "Unsupported archive format"; "Failed to read update archive: {}" with
// libarchive's text; "Unsupported compression in update archive: `{entry}` uses {method}" for any
// other ZIP method; "Refusing update archive entry `{}`: {}" with the reason; "Failed to write
// `{}`: {}" with the operating system's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace libdrov::app {

enum class ArchiveKind { Zip, TarGz };

// The bytes a download's kind is told by: its first five.
inline constexpr std::size_t kArchiveHeadBytes = 5;

// ZIP when the URL ends with ".zip" or `head` (the first bytes) is 5 bytes beginning with
// "PK\x03\x04"; else tar.gz when the URL ends with ".tar.gz" or ".tgz"; else none (a single file).
std::optional<ArchiveKind> archive_kind(std::string_view url, std::string_view head);

// Reads the archive in the regular file `fd` (from its start, whatever its offset) into the
// existing directory `destination`, its kind told by archive_kind of `url` and its first bytes.
base::Result<void> extract_update_archive(int fd, const std::filesystem::path& destination,
                                          std::string_view url, std::uint64_t unpacked_limit);

}  // namespace libdrov::app
