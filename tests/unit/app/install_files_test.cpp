// Moving an update's files into place, the executable's backup and rollback, and the clean-up of
// what earlier updates left, on temporary directories.
#include "app/install_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app_install.h"
#include "unit/app/archive_fixtures.h"
#include "unit/app/service_server.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A directory on another file system than the test's, or none.
std::optional<fs::path> other_file_system(const fs::path& here) {
  const fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(here.c_str(), &a) != 0 || ::stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    return std::nullopt;
  const fs::path dir = shm / ("drovane-move-" + std::to_string(::getpid()));
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::nullopt;
  return dir;
}

TEST(InstallFiles, BackupPathReplacesTheExtension) {
  EXPECT_EQ(backup_path("/opt/d/app"), "/opt/d/app.old");
  EXPECT_EQ(backup_path("/opt/d/app.bin"), "/opt/d/app.old");
  EXPECT_EQ(backup_path("/opt/d/a.b.c"), "/opt/d/a.b.old");
  EXPECT_EQ(backup_path("/opt/d/.app"), "/opt/d/.app.old");
}

TEST(InstallFiles, MovePathReplacesAFileAndNamesItsFailure) {
  const fs::path dir = fixtures::test_dir("move");
  fixtures::write_file(dir / "a", "new");
  fixtures::write_file(dir / "b", "old");
  ASSERT_TRUE(move_path(dir / "a", dir / "b"));
  EXPECT_EQ(fixtures::read_file(dir / "b"), "new");
  EXPECT_FALSE(fs::exists(dir / "a"));

  auto missing = move_path(dir / "a", dir / "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Failed to move file from " + (dir / "a").string() + " to " +
                                         (dir / "c").string() + ": No such file or directory (os error 2)");
}

TEST(InstallFiles, MovePathAcrossFileSystemsCopiesAndRemovesTheSource) {
  const fs::path dir = fixtures::test_dir("move");
  const auto other = other_file_system(dir);
  if (!other) GTEST_SKIP() << "no second file system to move from";
  fixtures::write_file(*other / "tool", "tool bytes", 0751);
  fs::create_symlink("tool", *other / "link");
  fixtures::write_file(dir / "tool", "old tool");
  fs::create_symlink("/nowhere", dir / "link");  // replaced, not written through

  ASSERT_TRUE(move_path(*other / "tool", dir / "tool"));
  ASSERT_TRUE(move_path(*other / "link", dir / "link"));
  EXPECT_EQ(fixtures::read_file(dir / "tool"), "tool bytes");
  EXPECT_EQ(fixtures::mode_of(dir / "tool"), 0751u);
  EXPECT_EQ(fs::read_symlink(dir / "link"), "tool");
  EXPECT_FALSE(fs::exists(*other / "tool"));
  EXPECT_FALSE(fs::is_symlink(*other / "link"));
  EXPECT_EQ(fixtures::tree_of(dir), (std::vector<std::string>{"link", "tool"}));
  fs::remove_all(*other);
}

TEST(InstallFiles, ReplaceBinaryKeepsTheOldOneAsItsBackup) {
  const fs::path dir = fixtures::test_dir("replace");
  const fs::path exe = dir / "app";
  fixtures::write_file(exe, "old program", 0755);
  fixtures::write_file(dir / "app.old", "older program");
  fixtures::write_file(dir / "download", "new program", 0600);
  const ino_t old_inode = inode_of(exe);

  ASSERT_TRUE(replace_binary_with_backup(exe, dir / "download"));
  EXPECT_EQ(fixtures::read_file(exe), "new program");
  EXPECT_EQ(fixtures::mode_of(exe), 0755u);  // the executable's bits, not the download's
  EXPECT_EQ(fixtures::read_file(dir / "app.old"), "old program");
  EXPECT_EQ(inode_of(dir / "app.old"), old_inode);  // the backup is the old file itself
  EXPECT_FALSE(fs::exists(dir / "download"));
}

// An executable whose name already ends in ".old" is not its own backup: it is replaced, not lost.
TEST(InstallFiles, AnExecutableNamedOldGetsABackupBesideIt) {
  const fs::path dir = fixtures::test_dir("replace");
  const fs::path exe = dir / "app.old";
  fixtures::write_file(exe, "old program", 0755);
  fixtures::write_file(dir / "download", "new program", 0600);
  EXPECT_EQ(backup_path(exe), dir / "app.old.old");

  ASSERT_TRUE(replace_binary_with_backup(exe, dir / "download"));
  EXPECT_EQ(fixtures::read_file(exe), "new program");
  EXPECT_EQ(fixtures::mode_of(exe), 0755u);
  EXPECT_EQ(fixtures::read_file(dir / "app.old.old"), "old program");
}

TEST(InstallFiles, AFailedReplacementRollsBack) {
  const fs::path dir = fixtures::test_dir("replace");
  const fs::path exe = dir / "app";
  fixtures::write_file(exe, "old program", 0755);
  auto failed = replace_binary_with_backup(exe, dir / "missing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "Failed to replace binary, rolled back: Failed to move file from " +
                                        (dir / "missing").string() + " to " + exe.string() +
                                        ": No such file or directory (os error 2)");
  EXPECT_EQ(fixtures::read_file(exe), "old program");
  EXPECT_EQ(fixtures::mode_of(exe), 0755u);

  auto no_backup = replace_binary_with_backup(dir / "gone", dir / "missing");
  ASSERT_FALSE(no_backup);
  EXPECT_EQ(no_backup.error().message, "Failed to backup current binary");
}

TEST(InstallFiles, RestoreBinaryPutsTheBackupBackOrSaysItCannot) {
  const fs::path dir = fixtures::test_dir("restore");
  const fs::path exe = dir / "app";
  fixtures::write_file(exe, "old", 0755);
  struct stat info {};
  ::lstat(exe.c_str(), &info);
  const FileIdentity original{info.st_dev, info.st_ino};
  EXPECT_TRUE(restore_binary(exe, dir / "app.old", original));  // untouched: nothing to do

  fs::rename(exe, dir / "app.old");
  ASSERT_TRUE(restore_binary(exe, dir / "app.old", original));
  EXPECT_EQ(fixtures::read_file(exe), "old");

  fs::remove(exe);
  auto lost = restore_binary(exe, dir / "app.old", original);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "No such file or directory (os error 2)");
}

TEST(InstallFiles, MoveTreeMergesAndSendsTheExecutableThroughTheBackup) {
  const fs::path root = fixtures::test_dir("tree");
  const fs::path app = root / "app";
  const fs::path tree = root / "tree";
  fixtures::write_file(app / "drovane", "old program", 0755);
  fixtures::write_file(app / "keep.txt", "kept");
  fixtures::write_file(app / "lib" / "old.txt", "old lib");
  fixtures::write_file(app / "lib" / "new.txt", "to be replaced");
  fixtures::write_file(tree / "drovane", "new program", 0700);
  fixtures::write_file(tree / "lib" / "new.txt", "new lib");
  fixtures::write_file(tree / "bin" / "tool", "tool", 0755);
  fs::create_symlink("lib/new.txt", tree / "link");

  ASSERT_TRUE(move_tree(tree, app, app / "drovane"));
  EXPECT_EQ(fixtures::tree_of(app),
            (std::vector<std::string>{"bin", "bin/tool", "drovane", "drovane.old", "keep.txt", "lib",
                                      "lib/new.txt", "lib/old.txt", "link"}));
  EXPECT_EQ(fixtures::read_file(app / "drovane"), "new program");
  EXPECT_EQ(fixtures::mode_of(app / "drovane"), 0755u);
  EXPECT_EQ(fixtures::read_file(app / "drovane.old"), "old program");
  EXPECT_EQ(fixtures::read_file(app / "lib" / "new.txt"), "new lib");
  EXPECT_EQ(fs::read_symlink(app / "link"), "lib/new.txt");
  EXPECT_EQ(fixtures::tree_of(tree), (std::vector<std::string>{"bin", "lib"}));
}

TEST(InstallFiles, MoveTreeNeverWritesThroughALink) {
  const fs::path root = fixtures::test_dir("tree");
  const fs::path app = root / "app";
  const fs::path tree = root / "tree";
  fs::create_directories(root / "outside");
  fs::create_directories(app);
  fs::create_symlink(root / "outside", app / "lib");
  fixtures::write_file(tree / "lib" / "evil", "x");
  auto refused = move_tree(tree, app, app / "drovane");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Failed to move file from " + (tree / "lib").string() + " to " +
                                         (app / "lib").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(fixtures::tree_of(root / "outside"), std::vector<std::string>{});
}

TEST(InstallFiles, CleanupRemovesOnlyTheUpdatersOwnFiles) {
  const fs::path root = fixtures::test_dir("cleanup");
  const fs::path app = root / "app";
  fixtures::write_file(app / "drovane", "program", 0755);
  fixtures::write_file(app / std::string(kReleaseMarker), "");
  for (const char* name : {"drovane.old", "x.tmp_update", "update_download.tmp", ".old", "drovane.OLD",
                           "notes.txt", "a.old.txt"}) {
    fixtures::write_file(app / name, "x");
  }
  fixtures::write_file(app / "update_extract_tmp" / "lib" / "f", "x");
  fs::create_directories(app / "dir.old");
  fixtures::write_file(root / "outside" / "target.old", "outside");
  fs::create_symlink(root / "outside" / "target.old", app / "link.old");

  AppServiceSettings settings;
  settings.executable_path = [&] { return base::Result<fs::path>(app / "drovane"); };
  ASSERT_TRUE(cleanup_update_leftovers(settings));
  EXPECT_EQ(fixtures::tree_of(app),
            (std::vector<std::string>{std::string(kReleaseMarker), ".old", "a.old.txt", "dir.old", "drovane",
                                      "drovane.OLD", "link.old", "notes.txt"}));
  EXPECT_EQ(fixtures::read_file(root / "outside" / "target.old"), "outside");
}

// The running program is no leftover, whatever its name ends in; its own backup is.
TEST(InstallFiles, CleanupKeepsTheExecutableWhateverItsName) {
  for (const std::string name : {"drovane.old", "drovane.tmp_update", "update_download.tmp"}) {
    const fs::path app = fixtures::test_dir("cleanup") / "app";
    fixtures::write_file(app / name, "program", 0755);
    fixtures::write_file(app / std::string(kReleaseMarker), "");
    fixtures::write_file(app / backup_path(name), "backup");
    AppServiceSettings settings;
    settings.executable_path = [&] { return base::Result<fs::path>(app / name); };
    ASSERT_TRUE(cleanup_update_leftovers(settings)) << name;
    EXPECT_EQ(fixtures::tree_of(app), (std::vector<std::string>{std::string(kReleaseMarker), name})) << name;
    EXPECT_EQ(fixtures::read_file(app / name), "program") << name;
  }
}

TEST(InstallFiles, CleanupRefusesADirectoryThatIsNotAnInstall) {
  const fs::path root = fixtures::test_dir("cleanup");
  fixtures::write_file(root / "node", "a program that is not ours", 0755);
  fixtures::write_file(root / "x.old", "someone else's");
  AppServiceSettings settings;
  settings.executable_path = [&] { return base::Result<fs::path>(root / "node"); };
  for (const AppServiceSettings& s : {settings, AppServiceSettings{}}) {
    auto refused = cleanup_update_leftovers(s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to get app directory");
  }
  EXPECT_TRUE(fs::exists(root / "x.old"));
}

TEST(InstallFiles, NameExtension) {
  EXPECT_EQ(name_extension("app.old"), "old");
  EXPECT_EQ(name_extension("a.b.tmp_update"), "tmp_update");
  EXPECT_EQ(name_extension(".old"), "");
  EXPECT_EQ(name_extension("..old"), "old");
  EXPECT_EQ(name_extension("app."), "");
  EXPECT_EQ(name_extension("app"), "");
}

}  // namespace
}  // namespace libdrov::app
