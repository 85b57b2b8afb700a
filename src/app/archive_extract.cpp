#include "app/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "app/io.h"
#include "base/unicode.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlock = 64 * 1024;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveDeleter>;

std::unexpected<base::Error> refuse(std::string_view name, std::string_view why) {
  return base::fail(
      fmt::format("Refusing update archive entry `{}`: {}", base::unicode::from_utf8_lossy(name), why));
}

std::unexpected<base::Error> write_failure(std::string_view name, int code) {
  return base::fail(
      fmt::format("Failed to write `{}`: {}", base::unicode::from_utf8_lossy(name), io_error(code).message));
}

std::unexpected<base::Error> reader_failure(archive* a) {
  const char* text = archive_error_string(a);
  const std::string detail = text != nullptr ? text : "unknown error";
  if (detail.starts_with("Unsupported ZIP compression method")) {
    return base::fail("Unsupported compression in update archive: " + detail);
  }
  return base::fail("Failed to read update archive: " + detail);
}

// The ZIP methods a release may use, as libarchive names them in the format name of each entry,
// "ZIP {version} ({method})": stored, deflate, bzip2, LZMA, zstd and xz.
constexpr std::array<std::string_view, 6> kZipMethods = {"uncompressed", "deflation", "bzip",
                                                         "lzma",         "zstd",      "xz"};

// The method of the entry just read when it is not one of those; none when it is, or when the
// format name does not tell (libarchive then decides).
std::optional<std::string> unexpected_zip_method(archive* a) {
  const char* format = archive_format_name(a);
  if (format == nullptr) return std::nullopt;
  const std::string_view name(format);
  const auto open = name.rfind('(');
  if (!name.starts_with("ZIP") || open == std::string_view::npos || !name.ends_with(')')) return std::nullopt;
  const std::string_view method = name.substr(open + 1, name.size() - open - 2);
  for (std::string_view known : kZipMethods) {
    if (method == known) return std::nullopt;
  }
  return std::string(method);
}

// The components of an entry's path below the destination ("." and empty ones dropped), or the
// reason it is refused.
base::Result<std::vector<std::string>> entry_components(std::string_view path) {
  if (path.starts_with('/')) return base::fail("absolute path");
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return base::fail("path leads outside the target");
    parts.emplace_back(part);
  }
  return parts;
}

// Whether a link at depth `depth` below the destination, pointing at `target`, stays below it
// wherever the names in its target lead: relative, with every ".." before the first name and no
// more of them than `depth`. A ".." after a name climbs from where that name resolves, and a name
// may be a link of the archive (`l` -> "." makes "l/.." the destination's parent).
bool link_target_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t up = 0;
  bool named = false;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      named = true;
    } else if (named || ++up > depth) {
      return false;
    }
  }
  return true;
}

class Extractor {
 public:
  Extractor(archive* a, UniqueFd root, std::uint64_t limit)
      : archive_(a), root_(std::move(root)), limit_(limit) {}

  base::Result<void> entry(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) return base::fail("Failed to read update archive: an entry without a name");
    const std::string name(raw);
    auto parts = entry_components(name);
    if (!parts) return refuse(name, parts.error().message);
    if (const char* hardlink = archive_entry_hardlink(entry)) return link_to(name, *parts, hardlink);
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      auto dir = open_dirs(name, *parts, parts->size());
      if (!dir) return std::unexpected(dir.error());
      return {};
    }
    if (parts->empty()) return refuse(name, "no file name");
    if (type == AE_IFREG) return write_file(entry, name, *parts);
    if (type == AE_IFLNK) return make_symlink(entry, name, *parts);
    return refuse(name, "not a file, directory or link");
  }

 private:
  // The directory of the first `count` components, each opened without following a link and
  // created when missing.
  base::Result<UniqueFd> open_dirs(const std::string& name, const std::vector<std::string>& parts,
                                   std::size_t count, bool create = true) {
    UniqueFd dir(::dup(root_.get()));
    if (!dir) return write_failure(name, errno);
    for (std::size_t i = 0; i < count; ++i) {
      const char* part = parts[i].c_str();
      int next = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(dir.get(), part, 0777) != 0 && errno != EEXIST) return write_failure(name, errno);
        next = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return refuse(name, "its path goes through a link or a file");
        return write_failure(name, errno);
      }
      dir.reset(next);
    }
    return dir;
  }

  // The parent directory of the entry, with any earlier entry of the same name removed (a
  // directory there stays and makes the entry fail).
  base::Result<UniqueFd> open_parent(const std::string& name, const std::vector<std::string>& parts) {
    auto dir = open_dirs(name, parts, parts.size() - 1);
    if (dir) ::unlinkat(dir->get(), parts.back().c_str(), 0);
    return dir;
  }

  base::Result<void> write_file(archive_entry* entry, const std::string& name,
                                const std::vector<std::string>& parts) {
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limit_ - written_) {
      return too_large(name);
    }
    auto dir = open_parent(name, parts);
    if (!dir) return std::unexpected(dir.error());
    UniqueFd file(::openat(dir->get(), parts.back().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return write_failure(name, errno);
    std::vector<char> buffer(kReadBlock);
    while (true) {
      const la_ssize_t got = archive_read_data(archive_, buffer.data(), buffer.size());
      if (got == 0) break;
      if (got < 0) return reader_failure(archive_);
      if (static_cast<std::uint64_t>(got) > limit_ - written_) return too_large(name);
      written_ += static_cast<std::uint64_t>(got);
      for (la_ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(file.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return write_failure(name, errno);
        done += put;
      }
    }
    // On disk before the install renames it into place: a crash after the rename must not leave
    // an empty or partial executable.
    if (::fchmod(file.get(), archive_entry_perm(entry) & 0777) != 0 || ::fsync(file.get()) != 0) {
      return write_failure(name, errno);
    }
    return {};
  }

  base::Result<void> make_symlink(archive_entry* entry, const std::string& name,
                                  const std::vector<std::string>& parts) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr) target = archive_entry_symlink_utf8(entry);
    if (target == nullptr || !link_target_stays_inside(target, parts.size() - 1)) {
      return refuse(name, "its link target leads outside the target");
    }
    auto dir = open_parent(name, parts);
    if (!dir) return std::unexpected(dir.error());
    if (::symlinkat(target, dir->get(), parts.back().c_str()) != 0) return write_failure(name, errno);
    return {};
  }

  // A hard link to a regular file that an earlier entry wrote.
  base::Result<void> link_to(const std::string& name, const std::vector<std::string>& parts,
                             std::string_view source) {
    auto from = entry_components(source);
    if (!from) return refuse(name, "its link target " + from.error().message);
    if (from->empty() || parts.empty()) return refuse(name, "its link target is no file");
    auto from_dir = open_dirs(name, *from, from->size() - 1, false);
    if (!from_dir) return std::unexpected(from_dir.error());
    struct stat info {};
    if (::fstatat(from_dir->get(), from->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      return refuse(name, "its link target is no file of the archive");
    }
    auto dir = open_parent(name, parts);
    if (!dir) return std::unexpected(dir.error());
    if (::linkat(from_dir->get(), from->back().c_str(), dir->get(), parts.back().c_str(), 0) != 0) {
      return write_failure(name, errno);
    }
    return {};
  }

  std::unexpected<base::Error> too_large(const std::string& name) {
    return refuse(name, fmt::format("the archive unpacks to more than {} bytes", limit_));
  }

  archive* archive_;
  UniqueFd root_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
};

}  // namespace

std::optional<ArchiveKind> archive_kind(std::string_view url, std::string_view head) {
  if (url.ends_with(".zip") || (head.size() >= kArchiveHeadBytes && head.starts_with("PK\x03\x04"))) {
    return ArchiveKind::Zip;
  }
  if (url.ends_with(".tar.gz") || url.ends_with(".tgz")) return ArchiveKind::TarGz;
  return std::nullopt;
}

base::Result<void> extract_update_archive(int fd, const fs::path& destination, std::string_view url,
                                          std::uint64_t unpacked_limit) {
  char head[kArchiveHeadBytes];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) return std::unexpected(io_error(errno));
  const auto kind = archive_kind(url, std::string_view(head, static_cast<std::size_t>(got)));
  if (!kind) return base::fail("Unsupported archive format");
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(io_error(errno));

  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(io_error(errno));
  ArchiveHandle reader(archive_read_new());
  if (!reader) return base::fail("Failed to read update archive: out of memory");
  archive* a = reader.get();
  switch (*kind) {
    case ArchiveKind::Zip:
      // The central directory holds the permission bits, so the archive is read from its end.
      archive_read_support_format_zip_seekable(a);
      break;
    case ArchiveKind::TarGz:
      archive_read_support_filter_gzip(a);
      archive_read_support_format_tar(a);
      break;
  }
  if (archive_read_open_fd(a, fd, kReadBlock) != ARCHIVE_OK) return reader_failure(a);

  Extractor extractor(a, std::move(root), unpacked_limit);
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return reader_failure(a);
    if (*kind == ArchiveKind::TarGz && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
      return base::fail("Failed to read update archive: not compressed with gzip");
    }
    if (auto method = *kind == ArchiveKind::Zip ? unexpected_zip_method(a) : std::nullopt) {
      const char* name = archive_entry_pathname(entry);
      return base::fail(fmt::format("Unsupported compression in update archive: `{}` uses {}",
                                    base::unicode::from_utf8_lossy(name != nullptr ? name : ""), *method));
    }
    if (auto done = extractor.entry(entry); !done) return done;
  }
  return {};
}

}  // namespace libdrov::app
