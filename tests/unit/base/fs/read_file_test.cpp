/*
 * Checks reading whole files with a size limit, reading with a UTF-8 check, and asking whether a
 * path's metadata can be read. The tests lay out real files and links under the working directory
 * and compare results, including the operating system's error texts.
 */
#include "base/fs/read_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace libdrov::base::fs {
namespace {

namespace stdfs = std::filesystem;

// Turns success and failure into one string, so a table row can expect either; the prefixes keep a
// file's bytes from being taken for an error text.
std::string outcome(const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error().message; }

TEST(ReadFile, WholeFilesLimitsAndFailures) {
  const stdfs::path dir = stdfs::current_path() / "read";
  stdfs::create_directories(dir / "a directory");
  // The unnamed stream is closed at the end of the statement, so the bytes are on file before
  // anything reads them.
  std::ofstream(dir / "four") << "abcd";
  std::ofstream(dir / "empty");
  // The last byte opens a multi-byte UTF-8 sequence that never continues, so read_file must accept
  // this file and read_utf8_file must refuse it.
  std::ofstream(dir / "latin1") << "caf\xe9";
  stdfs::create_symlink("four", dir / "link");
  // Larger than one read buffer, so the limit is checked across reads.
  const std::string big(200 * 1024, 'x');
  std::ofstream(dir / "big") << big;

  struct Case {
    std::string name, file;
    std::size_t limit;
    std::string expected;
  };
  // The limit is inclusive: four bytes pass with 4 and fail with 3, and an empty file passes with
  // 0. The large file has 204800 bytes, so one less gives the 204799 in the message.
  const std::vector<Case> cases = {
      {"whole file", "four", kNoSizeLimit, "ok: abcd"},
      {"exactly the limit", "four", 4, "ok: abcd"},
      {"one byte past the limit", "four", 3, "error: file is larger than 3 bytes"},
      {"empty file", "empty", 0, "ok: "},
      {"through a link", "link", kNoSizeLimit, "ok: abcd"},
      {"bytes are not checked", "latin1", kNoSizeLimit, "ok: caf\xe9"},
      {"large file within its limit", "big", big.size(), "ok: " + big},
      {"large file past the limit", "big", big.size() - 1, "error: file is larger than 204799 bytes"},
      {"missing", "missing", kNoSizeLimit, "error: No such file or directory (os error 2)"},
      {"directory", "a directory", kNoSizeLimit, "error: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_file(dir / c.file, c.limit)), c.expected) << c.name;

  EXPECT_EQ(outcome(read_utf8_file(dir / "four")), "ok: abcd");
  EXPECT_EQ(outcome(read_utf8_file(dir / "latin1")), "error: stream did not contain valid UTF-8");
  EXPECT_EQ(outcome(read_utf8_file(dir / "missing")), "error: No such file or directory (os error 2)");
}

TEST(MetadataReadable, FollowsLinks) {
  const stdfs::path dir = stdfs::current_path() / "meta";
  stdfs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  stdfs::create_symlink("file", dir / "link");
  // The link itself exists, but its target does not, so a check that looked at the link alone
  // would wrongly return true.
  stdfs::create_symlink("nowhere", dir / "dangling");
  EXPECT_TRUE(metadata_readable(dir / "file"));
  EXPECT_TRUE(metadata_readable(dir / "link"));
  EXPECT_TRUE(metadata_readable(dir));
  EXPECT_FALSE(metadata_readable(dir / "dangling"));
  EXPECT_FALSE(metadata_readable(dir / "missing"));
  EXPECT_FALSE(metadata_readable(dir / "file" / "below a file"));
}

}  // namespace
}  // namespace libdrov::base::fs
