/*
 * Checks replacing a file's contents through a temporary file beside it. The table runs
 * replace_file on small directory layouts and looks at bytes, modes, links and leftovers; another
 * test takes the temporary name apart. The last one shows that rewrite_file, unlike replace_file,
 * refuses a read-only file, and it switches user when run as root because root is not held back by
 * permission bits.
 */
#include "base/fs/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/as_nobody.h"

namespace libdrov::base::fs {
namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened gives nullopt, so a missing file is not mistaken for an empty one.
std::optional<std::string> contents(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The mode is set after the bytes are written, so the umask has no effect on it and a file can be
// filled before it becomes read-only.
void write(const stdfs::path& path, const std::string& text, mode_t mode = 0644) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// stat follows links, so this is the mode of the file a link leads to. A failure gives 0, which no
// row that checks a mode expects.
unsigned mode_of(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Collects whatever still ends in ".tmp" below `root`. An empty list after a call shows that the
// temporary file was renamed or removed, on failure as well as on success.
std::vector<std::string> temporaries(const stdfs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::recursive_directory_iterator(root, ec)) {
    if (e.path().extension() == ".tmp") out.push_back(e.path().string());
  }
  return out;
}

// Each case lays out a directory, replaces `target` with "new" and checks where the bytes went,
// which modes the files have and that nothing but the target changed.
TEST(ReplaceFile, Table) {
  struct Case {
    std::string name;
    std::function<void(const stdfs::path& dir)> lay_out;
    std::string target;
    std::string outcome;  // "ok" or the failure text
    std::string written;  // the file that holds "new" afterwards (relative to the case directory)
    unsigned mode;        // that file's permission bits
    std::vector<std::pair<std::string, std::string>> unchanged;  // (file, bytes) still as laid out
  };
  const std::vector<Case> cases = {
      {"new file in a missing directory",
       [](const stdfs::path&) {},
       "sub/f.json",
       "ok",
       "sub/f.json",
       0600,
       {}},
      {"an existing file keeps its mode",
       [](const stdfs::path& d) { write(d / "f.json", "old", 0644); },
       "f.json",
       "ok",
       "f.json",
       0644,
       {}},
      {"a tighter mode is kept",
       [](const stdfs::path& d) { write(d / "f.json", "old", 0400); },
       "f.json",
       "ok",
       "f.json",
       0400,
       {}},
      {"a link is written through to its file",
       [](const stdfs::path& d) {
         // The file lies in another directory than the link, and its mode differs from the 0600 of
         // a new file, so the row shows that both place and mode come from the real file.
         write(d / "elsewhere" / "real.json", "old", 0640);
         stdfs::create_symlink(d / "elsewhere" / "real.json", d / "f.json");
       },
       "f.json",
       "ok",
       "elsewhere/real.json",
       0640,
       {}},
      {"a relative chain of links",
       [](const stdfs::path& d) {
         write(d / "real.json", "old", 0600);
         stdfs::create_directories(d / "links");
         // Each relative target counts from the directory of its own link: f.json leads to
         // links/one, whose "../real.json" leads back up to real.json beside f.json.
         stdfs::create_symlink("../real.json", d / "links" / "one");
         stdfs::create_symlink("links/one", d / "f.json");
       },
       "f.json",
       "ok",
       "real.json",
       0600,
       {}},
      {"a dangling link creates the file it names",
       [](const stdfs::path& d) { stdfs::create_symlink("made.json", d / "f.json"); },
       "f.json",
       "ok",
       "made.json",
       0600,
       {}},
      {"a loop of links fails",
       [](const stdfs::path& d) {
         stdfs::create_symlink("b", d / "a");
         stdfs::create_symlink("a", d / "b");
       },
       "a",
       "Too many levels of symbolic links",
       "",
       0,
       {}},
      {"a file in place of the directory",
       [](const stdfs::path& d) { write(d / "sub", "not a directory"); },
       "sub/f.json",
       "Not a directory",
       "",
       0,
       {{"sub", "not a directory"}}},
      {"a directory in place of the file",
       [](const stdfs::path& d) { write(d / "f.json" / "inside", "kept"); },
       "f.json",
       "Is a directory",
       "",
       0,
       {{"f.json/inside", "kept"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own directory, numbered in table order. The check of case0 after the loop
    // relies on the missing-directory row staying first.
    const stdfs::path dir = stdfs::current_path() / ("case" + std::to_string(n++));
    stdfs::create_directories(dir);
    c.lay_out(dir);
    const Result<void> r = replace_file(dir / c.target, "new");
    EXPECT_EQ(r ? "ok" : r.error().message, c.outcome) << c.name;
    // Rows that expect a failure leave `written` empty, as no file should hold the new bytes.
    if (!c.written.empty()) {
      EXPECT_EQ(contents(dir / c.written), "new") << c.name;
      EXPECT_EQ(mode_of(dir / c.written), c.mode) << c.name;
    }
    // When the bytes went to another path, the target must still be a link; a rename onto the
    // target itself would have put a plain file in its place.
    if (c.target != c.written && r) {
      EXPECT_TRUE(stdfs::is_symlink(dir / c.target)) << c.name;
    }
    for (const auto& [file, bytes] : c.unchanged) EXPECT_EQ(contents(dir / file), bytes) << c.name;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{}) << c.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((stdfs::current_path() / "case0" / "sub").c_str(), &st), 0);
  // A directory made on the way to the target is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ReplaceFile, TemporaryNameIsASiblingEndingInMicrosAndTmp) {
  // The last extension gives way to the stamp, so "rel.a.b" starts with "rel.a.". A leading dot
  // starts no extension, so ".hidden" is kept whole.
  const std::vector<std::pair<stdfs::path, std::string>> cases = {
      {"/d/drovane-runtime.json", "drovane-runtime."},
      {"/d/noext", "noext."},
      {"/d/.hidden", ".hidden."},
      {"rel.a.b", "rel.a."},
  };
  for (const auto& [target, prefix] : cases) {
    // Two calls for one target must differ, or two writes at the same time could share a temporary
    // file.
    const stdfs::path a = temporary_sibling(target);
    const stdfs::path b = temporary_sibling(target);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), target.parent_path());
    const std::string name = a.filename().string();
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    // "{pid}-{counter}-{micros}.tmp"
    const std::string rest = name.substr(prefix.size());
    ASSERT_TRUE(rest.ends_with(".tmp")) << name;
    // The 5 stands for the dash and the four characters of ".tmp". For
    // "12-3-1700000000000000.tmp", 25 characters with the last dash at 4, this takes 16 digits
    // from position 5.
    const std::string stamp = rest.substr(rest.rfind('-') + 1, rest.size() - rest.rfind('-') - 5);
    // The bound is high enough to tell microseconds from a clock read in milliseconds or seconds.
    EXPECT_GT(std::stoull(stamp), 1'600'000'000'000'000ull) << name;
    EXPECT_EQ(rest.substr(0, rest.find('-')), std::to_string(::getpid())) << name;
  }
}

// Runs `write` as the user nobody when this process is root, so that permission bits hold;
// otherwise here. Returns "ok" or the failure text.
std::string written_as_user(const std::function<Result<void>()>& write) {
  const auto text = [&] {
    const Result<void> r = write();
    return r ? std::string("ok") : r.error().message;
  };
  return ::geteuid() == 0 ? libdrov::test::run_as_nobody(text) : text();
}

// The user's own file in the user's own directory: a file they made read-only is refused as a
// write into it would be, not replaced by a rename.
TEST(RewriteFile, KeepsAReadOnlyFileOfTheUser) {
  struct Case {
    const char* name;
    mode_t mode;
    std::string outcome;
    std::string after;
  };
  const Case cases[] = {
      {"writable", 0644, "ok", "new"},
      {"read-only", 0444, "Permission denied", "old"},
  };
  // mkdtemp writes the chosen name over the X characters in place, so `dir` may be taken from
  // `pattern` only after the call.
  std::string pattern = (stdfs::temp_directory_path() / "rewrite-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const stdfs::path dir = pattern;
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  // The test's own temporary directory, which nobody must be able to pass through.
  if (root) {
    ASSERT_EQ(::chmod(dir.parent_path().c_str(), 0711), 0);
  }
  // The user owns the directory and could rename a new file over the old one. A refusal in the
  // read-only row therefore has to come from a check of the file's own mode.
  ASSERT_EQ(::chown(dir.c_str(), user, group), 0);
  for (const Case& c : cases) {
    const stdfs::path file = dir / (std::string(c.name) + ".txt");
    write(file, "old", c.mode);
    // The file is written first and handed over afterwards, so that the user is its owner and the
    // owner bits of the mode apply.
    ASSERT_EQ(::chown(file.c_str(), user, group), 0);
    EXPECT_EQ(written_as_user([&] { return rewrite_file(file, "new"); }), c.outcome) << c.name;
    EXPECT_EQ(contents(file), c.after) << c.name;
    // The mode must hold in both rows: a successful rewrite keeps 0644 and a refused one leaves
    // 0444 alone.
    EXPECT_EQ(mode_of(file), c.mode) << c.name;
  }
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  // Errors in the clean-up are dropped, so they cannot fail a test whose checks are done.
  std::error_code ignored;
  stdfs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace libdrov::base::fs
