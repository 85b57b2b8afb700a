// Which file a path names right now: its device and inode, followed through symbolic links. Two
// equal identities are one file, so a holder of an open file can tell whether the path was since
// moved, removed or replaced. None when the path names nothing (or cannot be examined).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace libdrov::base {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace libdrov::base
