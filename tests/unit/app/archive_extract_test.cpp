// Unpacking release archives made by Python's zipfile and tarfile, Info-ZIP's zip and 7-Zip, and
// hostile archives that try to write outside the target or through links.
#include "app/archive_extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/io.h"
#include "unit/app/archive_fixtures.h"
#include "unit/app/service_server.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;
using fixtures::mode_of;
using fixtures::read_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

const std::string kAppData(20000, 'a');  // big enough that every method compresses it

// Works in one directory per test, where "target" receives the unpacked files and its sibling
// "outside" stands for everything an archive must not touch. Tests build archive bytes with
// archives, archive or tool_archive, pass them to extract, then inspect target().
class ArchiveExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fixtures::test_dir("extract");
    fs::create_directories(root_ / "outside");
  }

  // Unpacks `bytes` (named by `url`) into a fresh target directory.
  base::Result<void> extract(const std::string& bytes, std::string_view url,
                             std::uint64_t limit = kUnpackedLimit) {
    // Emptying the target each time lets a test call extract in a loop and know that what it finds
    // there came from the latest archive alone.
    fs::remove_all(target());
    fs::create_directories(target());
    const fs::path file = root_ / "download";
    fixtures::write_file(file, bytes);
    // The descriptor is deliberately left at offset 3 below: an extractor that trusted the current
    // position would miss the first three bytes.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ::lseek(fd.get(), 3, SEEK_SET);  // read from the start whatever the offset
    return extract_update_archive(fd.get(), target(), url, limit);
  }

  // Builds all the specs in one call. Callers pair results with specs by index, so the order must
  // be kept. An empty result is recorded as a failure without stopping the test.
  std::vector<std::string> archives(const std::vector<json>& specs) {
    auto made = fixtures::make_archives(specs, root_);
    for (const auto& bytes : made) EXPECT_FALSE(bytes.empty());
    return made;
  }
  std::string archive(const json& spec) { return archives({spec}).front(); }

  // A tree staged for the archiving tools: app (0755), lib/data.txt (0640), lib/link -> data.txt.
  fs::path staged_tree() {
    const fs::path src = root_ / "src";
    fixtures::write_file(src / "app", kAppData, 0755);
    fixtures::write_file(src / "lib" / "data.txt", std::string(5000, 'd'), 0640);
    fs::create_symlink("data.txt", src / "lib" / "link");
    return src;
  }

  // The command must write its archive as "out.zip", the name read back here. The tree is staged
  // anew for each call.
  std::string tool_archive(const std::vector<std::string>& argv) {
    const fs::path src = staged_tree();
    std::string bytes = fixtures::tool_archive(src, argv, "out.zip");
    EXPECT_FALSE(bytes.empty()) << argv[0];
    // The tree has to go before the next call in the same test, because create_symlink in
    // staged_tree throws when the link already exists.
    fs::remove_all(src);
    return bytes;
  }

  // Serves archives from both standard_entries and staged_tree, so the names, contents and modes
  // in those two and here must change together. Mode 0640 differs from the usual default of 0644,
  // which shows that the archive's mode was applied. Without with_link, lib/link is not looked at.
  void expect_standard_tree(const std::string& what, bool with_link) {
    EXPECT_EQ(read_file(target() / "app"), kAppData) << what;
    EXPECT_EQ(mode_of(target() / "app"), 0755u) << what;
    EXPECT_EQ(read_file(target() / "lib" / "data.txt"), std::string(5000, 'd')) << what;
    EXPECT_EQ(mode_of(target() / "lib" / "data.txt"), 0640u) << what;
    if (with_link) {
      EXPECT_TRUE(fs::is_symlink(target() / "lib" / "link")) << what;
      // Compares the stored link text, not the file it leads to: a target rewritten as an absolute
      // path would fail.
      EXPECT_EQ(fs::read_symlink(target() / "lib" / "link"), "data.txt") << what;
    }
  }

  fs::path target() const { return root_ / "target"; }
  fs::path root_;
};

// Describes the same tree as staged_tree, for the Python-made archives. Modes are octal literals
// but travel through JSON as plain integers, so 0755 becomes 493 and 0640 becomes 416.
json standard_entries() {
  return json::array({
      {{"name", "app"}, {"data", kAppData}, {"mode", 0755}},
      {{"name", "lib/"}, {"kind", "dir"}},
      {{"name", "lib/data.txt"}, {"data", std::string(5000, 'd')}, {"mode", 0640}},
      {{"name", "lib/link"}, {"kind", "symlink"}, {"target", "data.txt"}},
  });
}

// Pins the order of the rules. A ".zip" ending decides whatever the bytes are; next, ZIP's leading
// bytes decide, even against a ".tar.gz" name; only then do ".tar.gz" and ".tgz" count. The
// leading bytes need at least one more byte after them. Endings are case-sensitive and taken from
// the whole URL, so ".ZIP" and ".zip?x=1" do not match.
TEST_F(ArchiveExtract, KindByNameOrFirstBytes) {
  const std::string pk = "PK\x03\x04";
  EXPECT_EQ(archive_kind("https://h/r.zip", "abc"), ArchiveKind::Zip);
  EXPECT_EQ(archive_kind("https://h/r", pk + "x"), ArchiveKind::Zip);
  EXPECT_EQ(archive_kind("https://h/r", pk), std::nullopt);  // four bytes: a single file
  EXPECT_EQ(archive_kind("https://h/r.tar.gz", pk + "x"), ArchiveKind::Zip);
  EXPECT_EQ(archive_kind("https://h/r.tar.gz", "x"), ArchiveKind::TarGz);
  EXPECT_EQ(archive_kind("https://h/r.tgz", ""), ArchiveKind::TarGz);
  EXPECT_EQ(archive_kind("https://h/r.ZIP", "x"), std::nullopt);
  EXPECT_EQ(archive_kind("https://h/r.zip?x=1", "x"), std::nullopt);

  // With neither a known ending nor ZIP's leading bytes, extraction itself fails rather than
  // treating the data as a single file.
  auto unsupported = extract("plain bytes", "https://h/r.bin");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message, "Unsupported archive format");
}

// The same tree is packed once per compression method, and each copy must unpack to identical
// contents, modes and link. The ASSERT ends the test at the first method that fails, with its name
// in the message.
TEST_F(ArchiveExtract, ZipMethodsOfPythonsZipfile) {
  const std::vector<std::string> methods = {"stored", "deflate", "bzip2", "lzma", "xz", "zstd"};
  std::vector<json> specs;
  for (const auto& method : methods)
    specs.push_back({{"format", "zip"}, {"method", method}, {"entries", standard_entries()}});
  const auto made = archives(specs);
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const std::string& method = methods[i];
    auto done = extract(made[i], "https://h/r.zip");
    ASSERT_TRUE(done) << method << ": " << done.error().message;
    expect_standard_tree(method, true);
  }
}

TEST_F(ArchiveExtract, ZipsOfInfoZipAnd7Zip) {
  // zip keeps links as links (-y); 7z stores what they point to.
  const std::pair<std::vector<std::string>, bool> commands[] = {
      {{"zip", "-qry", "-Z", "store", "out.zip", "app", "lib"}, true},
      {{"zip", "-qry", "out.zip", "app", "lib"}, true},
      {{"zip", "-qry", "-Z", "bzip2", "out.zip", "app", "lib"}, true},
      {{"7z", "a", "-tzip", "-mm=LZMA", "out.zip", "app", "lib"}, false},
      {{"7z", "a", "-tzip", "-mm=XZ", "out.zip", "app", "lib"}, false},
      {{"7z", "a", "-tzip", "-mm=BZip2", "out.zip", "app", "lib"}, false},
  };
  // The flag beside each command goes to expect_standard_tree: for the 7z archives lib/link is no
  // link after unpacking, so its link checks are skipped.
  for (const auto& [command, keeps_link] : commands) {
    std::string what;
    for (const auto& word : command) what += word + " ";
    // Named without an extension: the first bytes tell it is a ZIP.
    auto done = extract(tool_archive(command), "https://h/release");
    ASSERT_TRUE(done) << what << ": " << done.error().message;
    expect_standard_tree(what, keeps_link);
  }
}

// Methods that cannot be unpacked must be refused with a text naming both the entry and the
// method, so that a reader of the message knows what to repack. The prefix and that part are
// matched separately, leaving the words between them free.
TEST_F(ArchiveExtract, OtherZipMethodsAreAClearFailure) {
  for (const auto& [method, name] :
       {std::pair{"Deflate64", "`app` uses deflation-64-bit"}, std::pair{"PPMd", "`app` uses ppmd-1"}}) {
    const std::string bytes =
        tool_archive({"7z", "a", "-tzip", std::string("-mm=") + method, "out.zip", "app", "lib"});
    auto done = extract(bytes, "https://h/r.zip");
    ASSERT_FALSE(done) << method;
    EXPECT_THAT(done.error().message, StartsWith("Unsupported compression in update archive: ")) << method;
    EXPECT_THAT(done.error().message, HasSubstr(name)) << method;
  }
}

TEST_F(ArchiveExtract, GzipTar) {
  const std::string bytes = archive({{"format", "tar.gz"}, {"entries", standard_entries()}});
  for (const char* url : {"https://h/r.tar.gz", "https://h/r.tgz"}) {
    auto done = extract(bytes, url);
    ASSERT_TRUE(done) << url << ": " << done.error().message;
    expect_standard_tree(url, true);
  }
  // A hard link to a file of the archive is made; a tar that is not gzip-compressed is refused.
  const std::string linked =
      archive({{"format", "tar.gz"},
               {"entries", json::array({{{"name", "a"}, {"data", "x"}},
                                        {{"name", "d/b"}, {"kind", "hardlink"}, {"target", "a"}}})}});
  // No entry creates the directory "d", so the extractor has to make the parent of a hard link
  // itself. The read checks the content only, not that both names share one file.
  ASSERT_TRUE(extract(linked, "https://h/r.tgz"));
  EXPECT_EQ(read_file(target() / "d" / "b"), "x");
  const fs::path plain_tar = root_ / "plain.tar";
  // Without the z option tar writes no gzip layer. The ".tgz" name still selects the gzip reader,
  // which must say what is wrong instead of falling back to plain tar.
  test::run_command({"tar", "cf", plain_tar.string(), "-C", root_.string(), "outside"});
  auto refused = extract(read_file(plain_tar), "https://h/r.tgz");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to read update archive: not compressed with gzip");
}

// The URL picks the reader in each case, even for bytes that are no ZIP at all. Only the prefix is
// compared, because the rest comes from the underlying reader. The second case starts with gzip's
// two magic bytes, followed by data that is not a valid stream.
TEST_F(ArchiveExtract, CorruptAndEncryptedArchivesFailWithTheReadersText) {
  const std::string encrypted = tool_archive({"zip", "-qr", "-P", "secret", "out.zip", "app", "lib"});
  const std::pair<std::string, const char*> cases[] = {
      {"not a zip at all", "https://h/r.zip"},
      {"\x1f\x8b garbage", "https://h/r.tgz"},
      {encrypted, "https://h/r.zip"},
  };
  for (const auto& [bytes, url] : cases) {
    auto done = extract(bytes, url);
    ASSERT_FALSE(done) << url;
    EXPECT_THAT(done.error().message, StartsWith("Failed to read update archive: ")) << url;
  }
}

// Runs every case as both a ZIP and a gzipped tar, so the two readers must apply the same path
// rules and give the same refusals.
TEST_F(ArchiveExtract, HostileArchivesWriteNothingOutsideTheTarget) {
  const std::string outside = (root_ / "outside").string();
  struct Case {
    const char* name;
    // Order matters: in several cases an earlier entry sets up the link or file that a later one
    // tries to pass through.
    json entries;
    std::string failure;            // a part of the failure text; empty: unpacked
    // Refusal does not undo earlier work: entries accepted before the refused one stay, so a
    // failing case can still leave names here.
    std::vector<std::string> tree;  // what the target holds afterwards
    // Does nothing unless a case supplies its own, for facts that the list of names cannot show.
    std::function<void(const fs::path&)> check = [](const fs::path&) {};
  };
  // In the case with "l/../outside", cleaning up the text alone would give "outside", a harmless
  // name within the target. But l points to ".", so l/.. is the target's parent and the link would
  // reach the real outside directory. Links must therefore be followed when a target is judged.
  // "link in" shows that writing through a link is refused even when it stays inside. In the
  // replacement case, sub/x does not exist: the link itself must become the file, and no "sub" may
  // appear.
  const Case cases[] = {
      {"absolute path", json::array({{{"name", outside + "/evil"}, {"data", "x"}}}), "`: absolute path", {}},
      {"dot-dot",
       json::array({{{"name", "../outside/evil"}, {"data", "x"}}}),
       "path leads outside the target",
       {}},
      {"dot-dot inside",
       json::array({{{"name", "a/../../outside/evil"}, {"data", "x"}}}),
       "path leads outside the target",
       {}},
      {"link out, then a file through it",
       json::array({{{"name", "l"}, {"kind", "symlink"}, {"target", "../outside"}},
                    {{"name", "l/evil"}, {"data", "x"}}}),
       "its link target leads outside the target",
       {}},
      {"absolute link",
       json::array({{{"name", "l"}, {"kind", "symlink"}, {"target", outside}}}),
       "its link target leads outside the target",
       {}},
      {"link climbing out through a link to its own directory",
       json::array({{{"name", "l"}, {"kind", "symlink"}, {"target", "."}},
                    {{"name", "x"}, {"kind", "symlink"}, {"target", "l/../outside"}}}),
       "its link target leads outside the target",
       {"l"}},
      {"link in, then a file through it",
       json::array({{{"name", "sub/"}, {"kind", "dir"}},
                    {{"name", "l"}, {"kind", "symlink"}, {"target", "sub"}},
                    {{"name", "l/evil"}, {"data", "x"}}}),
       "its path goes through a link or a file",
       {"l", "sub"}},
      {"file, then a file below it",
       json::array({{{"name", "f"}, {"data", "x"}}, {{"name", "f/evil"}, {"data", "x"}}}),
       "its path goes through a link or a file",
       {"f"}},
      {"link, then a file of its name replaces the link",
       json::array(
           {{{"name", "l"}, {"kind", "symlink"}, {"target", "sub/x"}}, {{"name", "l"}, {"data", "y"}}}),
       "",
       {"l"},
       [](const fs::path& dir) { EXPECT_EQ(read_file(dir / "l"), "y"); }},
      {"setuid, setgid and sticky bits are dropped",
       json::array({{{"name", "suid"}, {"data", "x"}, {"mode", 07755}}}),
       "",
       {"suid"},
       [](const fs::path& dir) { EXPECT_EQ(mode_of(dir / "suid"), 0755u); }},
  };
  // Specs are laid out format by format, with the cases inside. Ten cases put the ZIPs at 0 to 9
  // and the tars at 10 to 19, and the checking loop below must nest the same way for `next` to
  // pick the right archive.
  std::vector<json> specs;
  for (const char* format : {"zip", "tar.gz"}) {
    for (const auto& c : cases) specs.push_back({{"format", format}, {"entries", c.entries}});
  }
  const auto made = archives(specs);
  std::size_t next = 0;
  for (const char* format : {"zip", "tar.gz"}) {
    for (const auto& c : cases) {
      const std::string what = std::string(format) + ", " + c.name;
      auto done = extract(made[next++], std::string("https://h/r.") + format);
      if (c.failure.empty()) {
        EXPECT_TRUE(done) << what << ": " << done.error().message;
      } else {
        // Must stop the test here, since the following lines read error(), which exists only after
        // a failure.
        ASSERT_FALSE(done) << what;
        EXPECT_THAT(done.error().message, StartsWith("Refusing update archive entry `")) << what;
        EXPECT_THAT(done.error().message, HasSubstr(c.failure)) << what;
      }
      // Checked after successes as well as refusals. The directory is not emptied between cases,
      // so a stray file would also fail the cases after it; the first one reported is the cause.
      EXPECT_EQ(fixtures::tree_of(root_ / "outside"), std::vector<std::string>{}) << what;
      EXPECT_EQ(fixtures::tree_of(target()), c.tree) << what;
      c.check(target());
    }
  }
}

// Covers hard links and fifos, which are tried in tar archives only. The outside file really
// exists, so a hard link to it could succeed if the path were not refused.
TEST_F(ArchiveExtract, TarOnlyHostileEntries) {
  const std::string outside_file = (root_ / "outside" / "secret").string();
  fixtures::write_file(outside_file, "secret");
  struct Case {
    const char* name;
    json entries;
    std::string failure;
  };
  // In "hard link to a link", a/b/l points to ../../x, which from a/b is x inside the target, so
  // the symbolic link is acceptable. A hard link to it at the top level would carry the same text,
  // and from there ../../x climbs two levels above the target. Only regular files of the archive
  // may therefore be hard-link targets.
  const Case cases[] = {
      {"hard link to a file outside",
       json::array({{{"name", "h"}, {"kind", "hardlink"}, {"target", outside_file}}}),
       "its link target absolute path"},
      {"hard link climbing out",
       json::array({{{"name", "h"}, {"kind", "hardlink"}, {"target", "../outside/secret"}}}),
       "its link target path leads outside the target"},
      {"hard link to a link",
       json::array({{{"name", "a/b/l"}, {"kind", "symlink"}, {"target", "../../x"}},
                    {{"name", "h"}, {"kind", "hardlink"}, {"target", "a/b/l"}}}),
       "its link target is no file of the archive"},
      {"fifo", json::array({{{"name", "p"}, {"kind", "fifo"}}}), "not a file, directory or link"},
  };
  std::vector<json> specs;
  for (const auto& c : cases) specs.push_back({{"format", "tar.gz"}, {"entries", c.entries}});
  const auto made = archives(specs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto done = extract(made[i], "https://h/r.tgz");
    ASSERT_FALSE(done) << c.name;
    EXPECT_THAT(done.error().message, HasSubstr(c.failure)) << c.name;
    // The name list shows that nothing was added outside, and the content check below that nothing
    // was written through a link into the existing file.
    EXPECT_EQ(fixtures::tree_of(root_ / "outside"), std::vector<std::string>{"secret"}) << c.name;
    EXPECT_EQ(read_file(outside_file), "secret") << c.name;
  }
}

TEST_F(ArchiveExtract, DecompressionBombStopsAtTheLimit) {
  // The limit is 1,048,576 bytes for the whole archive. "small" uses 1,000 of them, leaving
  // 1,047,576 for "zeros", which needs 4,096 x 2,048 = 8,388,608.
  constexpr std::uint64_t kLimit = 1 << 20;
  for (const char* format : {"zip", "tar.gz"}) {
    // 8 MiB of zeros in a few kilobytes, split over two files so both size checks are met.
    const json entries =
        json::array({{{"name", "small"}, {"data", std::string(1000, 'x')}},
                     {{"name", "zeros"}, {"data", std::string(4096, '\0')}, {"repeat", 2048}}});
    const std::string bytes = archive({{"format", format}, {"method", "deflate"}, {"entries", entries}});
    // Confirms that the packed size is far below the limit, so only counting unpacked bytes can
    // trigger the refusal.
    EXPECT_LT(bytes.size(), 64u * 1024) << format;
    auto done = extract(bytes, std::string("https://h/r.") + format, kLimit);
    ASSERT_FALSE(done) << format;
    EXPECT_EQ(done.error().message,
              "Refusing update archive entry `zeros`: the archive unpacks to more than 1048576 bytes")
        << format;
    // A partly written "zeros" may stay or be removed; either way the total on disk must keep
    // within the limit. "small" has to be there, as file_size throws for a missing file.
    EXPECT_LE(fs::file_size(target() / "small") +
                  (fs::exists(target() / "zeros") ? fs::file_size(target() / "zeros") : 0),
              kLimit);
  }
}

}  // namespace
}  // namespace libdrov::app
