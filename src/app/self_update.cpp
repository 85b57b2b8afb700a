/*
 * Downloads a release into the install directory, checks its digest and only then lets it touch
 * installed files. perform_update opens the request, finds the install, refuses read-only targets,
 * downloads, verifies, and hands over to install_archive or install_file. The open descriptor in
 * DownloadedFile ties the steps together: the archive is read through it, and the single file is
 * compared with it before the rename. run_cli_update puts the update check in front and prints the
 * results.
 */
#include "app/self_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "app/app_install.h"
#include "app/archive_extract.h"
#include "app/install_files.h"
#include "app/release_download.h"
#include "app/update_check.h"
#include "base/http/status.h"
#include "base/version.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kTimeout{600};

// Looks at the permission bits of owner, group and others, not at whether this process may write:
// mode 0555 gives true, 0200 gives false. When stat fails the answer is false, and a later step
// reports the real error.
bool has_no_write_bit(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

// A changing query parameter keeps caches from answering with an older file: "a.zip" becomes
// "a.zip?t=1700000000", and "a.zip?x=1" becomes "a.zip?x=1&t=1700000000".
std::string cache_busted(std::string_view url) {
  return fmt::format("{}{}t={}", url, url.find('?') != std::string_view::npos ? "&" : "?", unix_seconds());
}

base::Result<void> install_archive(DownloadedFile& download, std::string_view url, const AppInstall& install,
                                   bool progress, const AppServiceSettings& settings) {
  if (progress) write_line(settings, "Extracting archive...\n");
  const fs::path extract_dir = install.dir / kExtractDir;
  std::error_code ignored;
  // Files left by an earlier, interrupted update must go first, or move_tree would carry them into
  // the install along with the new ones.
  fs::remove_all(extract_dir, ignored);
  std::error_code error;
  fs::create_directories(extract_dir, error);
  if (error) return std::unexpected(io_error(error));
  // Unpacking reads from the descriptor that was hashed, not from the path, which may name another
  // file by now.
  if (auto unpacked = extract_update_archive(download.fd.get(), extract_dir, url, settings.unpacked_limit);
      !unpacked) {
    return unpacked;
  }
  if (progress) write_line(settings, "Applying update...\n");
  // Moving starts only once the whole archive is unpacked, so a broken archive leaves the
  // installed files as they were.
  if (auto moved = move_tree(extract_dir, install.dir, install.executable); !moved) return moved;
  fs::remove_all(extract_dir, ignored);
  download.fd.reset();
  fs::remove(install.dir / kDownloadFile, ignored);
  return {};
}

// Whether `path` still names the file open at `fd`. An update started meanwhile takes the name
// for a download of its own that nothing has verified yet.
bool names_open_file(const fs::path& path, int fd) {
  // lstat makes a symbolic link put in the file's place count as different, even one that leads to
  // the same file. While the descriptor is open its inode number cannot be reused, so equal device
  // and inode mean the same file.
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

base::Result<void> install_file(DownloadedFile& download, const AppInstall& install, bool progress,
                                const AppServiceSettings& settings) {
  if (progress) write_line(settings, "Applying update...\n");
  const fs::path file = install.dir / kDownloadFile;
  // This has to come before the reset below, because the comparison needs the open descriptor.
  if (!names_open_file(file, download.fd.get())) {
    return base::fail("Integrity check failed: update_download.tmp was replaced after it was verified");
  }
  download.fd.reset();  // a file still open for writing could not be run
  if (auto replaced = replace_binary_with_backup(install.executable, file); !replaced) return replaced;
  std::error_code ignored;
  // After a successful rename the name is normally gone already, so a failure to remove it does
  // not matter.
  fs::remove(file, ignored);
  return {};
}

}  // namespace

base::Result<void> perform_update(std::string_view url, std::string_view checksum, bool progress,
                                  const AppServiceSettings& settings, std::stop_token stop) {
  if (!is_https_url(url)) return base::fail("Security error: Update URL must use HTTPS.");
  if (progress) write_line(settings, "Fetching latest release...\n");
  const base::http::Client client = service_http_client(settings, kTimeout);
  auto stream = client.open({"GET", cache_busted(url), {}, ""}, stop);
  if (!stream) return std::unexpected(stream.error());
  if (stream->status() < 200 || stream->status() > 299) {
    return base::fail(
        fmt::format("Failed to download update: HTTP {}", base::http::status_text(stream->status())));
  }

  auto install = find_app_install(settings);
  if (!install) return std::unexpected(install.error());
  // Checked before the download because the temporary file is created in this same directory.
  if (has_no_write_bit(install->dir)) return base::fail("PERMISSION_DENIED: App directory is read-only");
  if (has_no_write_bit(install->executable)) return base::fail("PERMISSION_DENIED: Binary file is read-only");

  const fs::path download_path = install->dir / kDownloadFile;
  auto download = download_to_file(*stream, download_path, settings.download_limit, stop);
  if (!download) return std::unexpected(download.error());
  // The digest is compared before archive_kind and before any unpacking, so nothing is installed
  // from a file that does not match.
  if (auto verified = verify_sha256(checksum, download->sha256); !verified) {
    download->fd.reset();
    ::unlink(download_path.c_str());
    return base::fail("Integrity check failed: " + verified.error().message);
  }
  // The kind is judged from the caller's URL, without the added time parameter, and from the first
  // bytes kept during the download.
  if (archive_kind(url, download->head)) return install_archive(*download, url, *install, progress, settings);
  return install_file(*download, *install, progress, settings);
}

base::Result<void> run_cli_update(const AppServiceSettings& settings, std::stop_token stop) {
  auto info = check_for_update(settings, stop);
  if (!info) return std::unexpected(info.error());
  write_line(settings, fmt::format("Current OS: {}-{}\n", base::os_name(), base::arch_name()));
  write_line(settings, fmt::format("Current version: {}\n", info->current_version));
  write_line(settings, fmt::format("Latest version: {}\n", info->latest_version));
  if (!info->has_update) {
    write_line(settings, "Already up to date.\n");
    return {};
  }
  if (!info->release_url) return base::fail("No release URL");
  // The check can find an update and still have no digest, for instance when the checksum request
  // failed. The update ends here then, before anything is downloaded.
  if (!info->release_checksum) return base::fail("No release MD5");
  if (auto updated = perform_update(*info->release_url, *info->release_checksum, true, settings, stop);
      !updated) {
    return updated;
  }
  write_line(settings, "Update successful\n");
  return {};
}

}  // namespace libdrov::app
