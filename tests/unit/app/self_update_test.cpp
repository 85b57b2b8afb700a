// The self-update end to end on a temporary install (the executable's path injected), with
// releases served over https: archives of every ZIP method made by Python's zipfile, zip and 7z,
// a gzip-compressed tar and a single file; the checksum, the download's file, the refusals and
// the command-line update.
#include "app/self_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_install.h"
#include "app/update_check.h"
#include "base/version.h"
#include "support/loopback_server.h"
#include "support/tls_front.h"
#include "unit/app/archive_fixtures.h"
#include "unit/app/service_server.h"

namespace libdrov::app {
namespace {

namespace fs = std::filesystem;
using fixtures::mode_of;
using fixtures::read_file;
using fixtures::write_file;
using json = nlohmann::json;
using ::testing::StartsWith;

const std::string kOldProgram = "old program";
const std::string kNewProgram = "#!/bin/sh\necho new program\n" + std::string(20000, '#') + "\n";
const std::string kData(5000, 'd');

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fixtures::test_dir("update");
    reset_install();
  }

  void reset_install() {
    fs::remove_all(app());
    fs::remove_all(root_ / "outside");
    fs::create_directories(root_ / "outside");
    write_file(executable(), kOldProgram, 0755);
    write_file(app() / std::string(kReleaseMarker), "");
    write_file(app() / "keep.txt", "kept");
  }

  AppServiceSettings settings() {
    AppServiceSettings settings = server_.settings();
    settings.executable_path = [exe = executable()] { return base::Result<fs::path>(exe); };
    settings.out = &out_;
    return settings;
  }

  // Serves `bytes` at `path` and returns its https URL.
  std::string serve(const std::string& path, std::string bytes) {
    server_.route(path, {200, {{"Content-Type", "application/octet-stream"}}, std::move(bytes)});
    return server_.url(path);
  }

  base::Result<void> update(const std::string& path, const std::string& bytes, bool progress = false) {
    return perform_update(serve(path, bytes), fixtures::sha256_hex(bytes), progress, settings(), {});
  }

  // The tree a release holds: the program, lib/data.txt (0640) and lib/link -> data.txt.
  fs::path staged_tree() {
    const fs::path src = root_ / "src";
    fs::remove_all(src);
    write_file(src / "drovane", kNewProgram, 0700);
    write_file(src / "lib" / "data.txt", kData, 0640);
    fs::create_symlink("data.txt", src / "lib" / "link");
    return src;
  }

  std::string tool_archive(const std::vector<std::string>& argv, const std::string& out) {
    std::string bytes = fixtures::tool_archive(staged_tree(), argv, out);
    EXPECT_FALSE(bytes.empty()) << argv[0];
    return bytes;
  }

  std::string run_executable() { return test::run_command({executable().string()}).output; }

  // The release installed: the new program with the old one's bits, its backup, the other files.
  void expect_installed(const std::string& what, bool with_link) {
    EXPECT_EQ(read_file(executable()), kNewProgram) << what;
    EXPECT_EQ(mode_of(executable()), 0755u) << what;
    EXPECT_EQ(read_file(app() / "drovane.old"), kOldProgram) << what;
    EXPECT_EQ(read_file(app() / "lib" / "data.txt"), kData) << what;
    EXPECT_EQ(mode_of(app() / "lib" / "data.txt"), 0640u) << what;
    EXPECT_EQ(read_file(app() / "keep.txt"), "kept") << what;
    EXPECT_FALSE(fs::exists(app() / std::string(kExtractDir))) << what;
    EXPECT_FALSE(fs::exists(app() / std::string(kDownloadFile))) << what;
    if (with_link) {
      EXPECT_EQ(fs::read_symlink(app() / "lib" / "link"), "data.txt") << what;
    }
    EXPECT_EQ(run_executable(), "new program\n") << what;
  }

  fs::path app() const { return root_ / "app"; }
  fs::path executable() const { return app() / "drovane"; }

  fs::path root_;
  fixtures::ServiceServer server_;
  std::ostringstream out_;
};

json release_entries() {
  return json::array({
      {{"name", "drovane"}, {"data", kNewProgram}, {"mode", 0700}},
      {{"name", "lib/"}, {"kind", "dir"}},
      {{"name", "lib/data.txt"}, {"data", kData}, {"mode", 0640}},
      {{"name", "lib/link"}, {"kind", "symlink"}, {"target", "data.txt"}},
  });
}

TEST_F(SelfUpdate, InstallsZipsOfEveryMethodFromEveryTool) {
  struct Release {
    std::string name;
    std::string bytes;
    bool keeps_link;
  };
  std::vector<Release> releases;
  const std::vector<std::string> methods = {"stored", "deflate", "bzip2", "lzma", "xz", "zstd"};
  std::vector<json> specs;
  for (const auto& method : methods)
    specs.push_back({{"format", "zip"}, {"method", method}, {"entries", release_entries()}});
  const auto made = fixtures::make_archives(specs, root_);
  for (std::size_t i = 0; i < methods.size(); ++i)
    releases.push_back({"zipfile " + methods[i], made[i], true});
  for (const char* method : {"store", "deflate", "bzip2"}) {
    releases.push_back({std::string("zip ") + method,
                        tool_archive({"zip", "-qry", "-Z", method, "out.zip", "drovane", "lib"}, "out.zip"),
                        true});
  }
  for (const char* method : {"LZMA", "XZ", "BZip2"}) {
    releases.push_back(
        {std::string("7z ") + method,
         tool_archive({"7z", "a", "-tzip", std::string("-mm=") + method, "out.zip", "drovane", "lib"},
                      "out.zip"),
         false});
  }
  for (const auto& release : releases) {
    reset_install();
    ASSERT_FALSE(release.bytes.empty()) << release.name;
    auto done = update("/releases/drovane.zip", release.bytes);
    ASSERT_TRUE(done) << release.name << ": " << done.error().chain();
    expect_installed(release.name, release.keeps_link);
  }
}

TEST_F(SelfUpdate, InstallsAGzipTarAndASingleFile) {
  const std::string tarball = tool_archive({"tar", "czf", "out.tgz", "drovane", "lib"}, "out.tgz");
  ASSERT_TRUE(update("/releases/drovane-linux.tar.gz", tarball));
  expect_installed("tar.gz", true);

  reset_install();
  write_file(app() / "drovane.old", "an older backup");
  ASSERT_TRUE(update("/releases/drovane-linux", kNewProgram));
  EXPECT_EQ(fixtures::tree_of(app()),
            (std::vector<std::string>{std::string(kReleaseMarker), "drovane", "drovane.old", "keep.txt"}));
  EXPECT_EQ(read_file(app() / "drovane.old"), kOldProgram);
  EXPECT_EQ(mode_of(executable()), 0755u);
  EXPECT_EQ(run_executable(), "new program\n");

  // Four bytes are a single file even when they are "PK\3\4"; five are a ZIP.
  reset_install();
  ASSERT_TRUE(update("/releases/tiny", std::string("PK\x03\x04")));
  EXPECT_EQ(read_file(executable()), std::string("PK\x03\x04"));
  auto zip = update("/releases/tiny", std::string("PK\x03\x04x"));
  ASSERT_FALSE(zip);
  EXPECT_THAT(zip.error().message, StartsWith("Failed to read update archive: "));
}

TEST_F(SelfUpdate, WritesProgressLinesWhenAsked) {
  const std::string zip = fixtures::make_archive({{"format", "zip"}, {"entries", release_entries()}}, root_);
  ASSERT_TRUE(update("/releases/drovane.zip", zip, true));
  EXPECT_EQ(out_.str(), "Fetching latest release...\nExtracting archive...\nApplying update...\n");
  out_.str("");
  ASSERT_TRUE(update("/releases/drovane.zip", zip, false));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(SelfUpdate, ChecksumDecidesAndAMismatchLeavesNothing) {
  const std::string url = serve("/releases/drovane", kNewProgram);
  const std::string digest = fixtures::sha256_hex(kNewProgram);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string expected;
    std::string failure;  // empty: installed
  };
  const Case cases[] = {
      {"", "Integrity check failed: Checksum mismatch. Expected: , Actual: " + digest},
      {digest.substr(1),
       "Integrity check failed: Checksum mismatch. Expected: " + digest.substr(1) + ", Actual: " + digest},
      {" sha256:" + digest,
       "Integrity check failed: Checksum mismatch. Expected: sha256:" + digest + ", Actual: " + digest},
      {"sha256:" + upper + "\n", ""},
  };
  for (const auto& c : cases) {
    reset_install();
    auto done = perform_update(url, c.expected, false, settings(), {});
    if (c.failure.empty()) {
      EXPECT_TRUE(done) << c.expected << ": " << done.error().message;
      EXPECT_EQ(read_file(executable()), kNewProgram);
    } else {
      ASSERT_FALSE(done) << c.expected;
      EXPECT_EQ(done.error().message, c.failure);
      EXPECT_EQ(fixtures::tree_of(app()),
                (std::vector<std::string>{std::string(kReleaseMarker), "drovane", "keep.txt"}));
      EXPECT_EQ(read_file(executable()), kOldProgram);
    }
  }
}

TEST_F(SelfUpdate, RefusalsBeforeAnythingIsWritten) {
  const std::string url = serve("/releases/drovane", kNewProgram);
  const std::string digest = fixtures::sha256_hex(kNewProgram);
  test::LoopbackServer plain(test::each_request(
      [](const test::RecordedRequest&, test::Connection& c) { c.respond(200, {}, "plain"); }));
  server_.route("/releases/moved", {302, {{"Location", plain.url("/drovane")}}, ""});
  struct Case {
    const char* name;
    std::string url;
    std::function<void()> arrange;
    std::string failure;
  };
  const auto unchanged = std::vector<std::string>{std::string(kReleaseMarker), "drovane", "keep.txt"};
  const Case cases[] = {
      {"plain http", plain.url("/drovane"), [] {}, "Security error: Update URL must use HTTPS."},
      {"capital scheme", "HTTPS" + url.substr(5), [] {}, "Security error: Update URL must use HTTPS."},
      {"redirect to http", server_.url("/releases/moved"), [] {},
       "error following redirect for url (" + server_.url("/releases/moved") +
           "): redirect from https to http refused"},
      {"not found", server_.url("/releases/none"), [] {}, "Failed to download update: HTTP 404 Not Found"},
      {"read-only directory", url, [&] { ::chmod(app().c_str(), 0555); },
       "PERMISSION_DENIED: App directory is read-only"},
      {"read-only executable", url, [&] { ::chmod(executable().c_str(), 0555); },
       "PERMISSION_DENIED: Binary file is read-only"},
      {"no release marker", url, [&] { fs::remove(app() / std::string(kReleaseMarker)); },
       "Failed to get app directory"},
  };
  for (const auto& c : cases) {
    reset_install();
    c.arrange();
    auto done = perform_update(c.url, digest, false, settings(), {});
    ::chmod(app().c_str(), 0755);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().message, c.failure) << c.name;
    std::vector<std::string> expected = unchanged;
    if (std::string_view(c.name) == "no release marker") expected.erase(expected.begin());
    EXPECT_EQ(fixtures::tree_of(app()), expected) << c.name;
    EXPECT_EQ(read_file(executable()), kOldProgram) << c.name;
  }
  EXPECT_TRUE(plain.requests().empty());

  // Under a plain `node` (here: the test program, whose directory holds no marker).
  AppServiceSettings running = settings();
  running.executable_path = nullptr;
  auto refused = perform_update(url, digest, false, running, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to get app directory");
}

TEST_F(SelfUpdate, TheCacheBusterFollowsTheQuery) {
  const std::string url = serve("/releases/drovane", kNewProgram);
  const std::string digest = fixtures::sha256_hex(kNewProgram);
  ASSERT_TRUE(perform_update(url, digest, false, settings(), {}));
  ASSERT_TRUE(perform_update(url + "?channel=beta", digest, false, settings(), {}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(std::regex_match(requests[0].target, std::regex("/releases/drovane\\?t=[0-9]+")))
      << requests[0].target;
  EXPECT_TRUE(std::regex_match(requests[1].target, std::regex("/releases/drovane\\?channel=beta&t=[0-9]+")))
      << requests[1].target;
}

TEST_F(SelfUpdate, TheDownloadFileIsOurOwnAndBounded) {
  // A link left where the download goes is replaced, never written through.
  write_file(root_ / "outside" / "victim", "victim");
  fs::create_symlink(root_ / "outside" / "victim", app() / std::string(kDownloadFile));
  ASSERT_TRUE(update("/releases/drovane", kNewProgram));
  EXPECT_EQ(read_file(root_ / "outside" / "victim"), "victim");
  EXPECT_EQ(read_file(executable()), kNewProgram);

  reset_install();
  AppServiceSettings bounded = settings();
  bounded.download_limit = 1000;
  auto large = perform_update(serve("/releases/big", std::string(1001, 'x')),
                              fixtures::sha256_hex(std::string(1001, 'x')), false, bounded, {});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "Failed to download update: larger than 1000 bytes");
  EXPECT_EQ(fixtures::tree_of(app()),
            (std::vector<std::string>{std::string(kReleaseMarker), "drovane", "keep.txt"}));
}

// An update started while this one downloads takes update_download.tmp for a download of its own,
// not yet verified; this update then installs neither that file nor anything else.
TEST_F(SelfUpdate, ADownloadFileTakenByAnotherUpdateIsNotInstalled) {
  const std::string half = kNewProgram.substr(0, kNewProgram.size() / 2);
  test::Gate rest;
  test::LoopbackServer origin(test::each_request([&](const test::RecordedRequest&, test::Connection& c) {
    c.begin_chunked(200, {});
    c.write_chunk(half);
    if (!c.wait(rest)) return;
    c.write_chunk(kNewProgram.substr(half.size()));
    c.end_chunked();
  }));
  test::TlsFront front(origin, fixtures::test_dir("tls-origin"));
  AppServiceSettings s = settings();
  s.extra_ca_file = front.ca_file();
  auto done = std::async(std::launch::async, [&] {
    return perform_update(front.url("/releases/drovane"), fixtures::sha256_hex(kNewProgram), false, s, {});
  });
  // Once the first half is in the file, the other update's download replaces it.
  const fs::path download = app() / std::string(kDownloadFile);
  std::error_code error;
  while (fs::file_size(download, error) != half.size() &&
         done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  fs::remove(download);
  write_file(download, "#!/bin/sh\necho unverified\n", 0600);
  rest.open();
  const auto replaced = done.get();
  EXPECT_EQ(read_file(executable()), kOldProgram);
  EXPECT_EQ(read_file(download), "#!/bin/sh\necho unverified\n");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message,
            "Integrity check failed: update_download.tmp was replaced after it was verified");
}

TEST_F(SelfUpdate, AHostileArchiveFailsAndLeavesItsFilesForTheCleanup) {
  const json entries = json::array(
      {{{"name", "drovane"}, {"data", kNewProgram}}, {{"name", "../outside/evil"}, {"data", "x"}}});
  const std::string zip = fixtures::make_archive({{"format", "zip"}, {"entries", entries}}, root_);
  auto done = update("/releases/drovane.zip", zip);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "Refusing update archive entry `../outside/evil`: path leads outside the target");
  EXPECT_EQ(fixtures::tree_of(root_ / "outside"), std::vector<std::string>{});
  EXPECT_EQ(read_file(executable()), kOldProgram);
  EXPECT_EQ(mode_of(app() / std::string(kDownloadFile)), 0600u);
  EXPECT_TRUE(fs::exists(app() / std::string(kExtractDir) / "drovane"));

  ASSERT_TRUE(cleanup_update_leftovers(settings()));
  EXPECT_EQ(fixtures::tree_of(app()),
            (std::vector<std::string>{std::string(kReleaseMarker), "drovane", "keep.txt"}));
}

TEST_F(SelfUpdate, CommandLineUpdate) {
  const std::string release = serve("/releases/drovane", kNewProgram);
  server_.route("/releases/drovane.sha256", {200, {}, fixtures::sha256_hex(kNewProgram) + "  drovane\n"});
  const std::string head = fmt::format("Current OS: {}-{}\nCurrent version: {}\n", base::os_name(),
                                       base::arch_name(), base::kVersion);
  auto welcome = [&](std::string_view version, std::string_view url) {
    server_.route_json("/welcome.json",
                       fmt::format(R"({{"latest_version":"{}","latest_release":{{"{}":"{}"}}}})", version,
                                   platform_key(), url));
  };

  welcome(base::kVersion, release);
  ASSERT_TRUE(run_cli_update(settings(), {}));
  EXPECT_EQ(out_.str(), head + "Latest version: 0.7.5\nAlready up to date.\n");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(read_file(executable()), kOldProgram);

  out_.str("");
  welcome("0.8.0", server_.url("/releases/unsummed"));
  auto no_sum = run_cli_update(settings(), {});
  ASSERT_FALSE(no_sum);
  EXPECT_EQ(no_sum.error().message, "No release MD5");

  out_.str("");
  welcome("0.8.0", release);
  ASSERT_TRUE(run_cli_update(settings(), {}));
  EXPECT_EQ(
      out_.str(),
      head + "Latest version: 0.8.0\nFetching latest release...\nApplying update...\nUpdate successful\n");
  EXPECT_EQ(read_file(executable()), kNewProgram);
  EXPECT_EQ(read_file(app() / "drovane.old"), kOldProgram);
}

}  // namespace
}  // namespace libdrov::app
