// TLS against `openssl s_server -www` on 127.0.0.1 with a self-signed certificate made in the
// test's temporary directory: verification is on, and an extra CA file makes the peer trusted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/http/client.h"
#include "support/loopback_server.h"

extern char** environ;

namespace libdrov::base::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An `openssl s_server` child serving its status page over TLS on a free loopback port.
class TlsPeer {
 public:
  // Makes the certificate, starts the child and then blocks until the child has named its port.
  // False means that one of these steps failed, and the test then skips. Call it once per object,
  // as pid_ and reader_ hold a single child.
  bool start(const std::filesystem::path& dir) {
    cert_ = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    // `-nodes` leaves the key without a passphrase, so the child has nothing to ask for. The URL
    // names the peer by IP address, which is matched against the subjectAltName, so without it the
    // certificate would not fit even when trusted.
    const std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert_ + "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) return false;
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe from which the port is read further down.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string cert_arg = cert_;
    std::string key_arg = key;
    // Port 0 lets the system choose a free one, so runs side by side do not collide.
    const char* argv[] = {"openssl",        "s_server", "-accept",       "127.0.0.1:0", "-cert",
                          cert_arg.c_str(), "-key",     key_arg.c_str(), "-www",        nullptr};
    const int rc = posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
    // With the child started, the parent gives up the write end too. While it held that end, a
    // child that exited without naming a port would leave fgets waiting for an end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      // Back to the value that means no child, so the destructor neither signals nor waits for a
      // stray id.
      pid_ = -1;
      return false;
    }
    // The child names its port on a line "ACCEPT 127.0.0.1:{port}" once it listens.
    FILE* lines = ::fdopen(out[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, lines) != nullptr) {
      const std::string text(line);
      if (text.starts_with("ACCEPT ")) {
        port_ = text.substr(text.rfind(':') + 1, text.find_last_not_of("\r\n") - text.rfind(':'));
        break;
      }
    }
    // Stays open as long as the child runs, since writing to a pipe with no reader would end it
    // with SIGPIPE.
    reader_ = lines;
    return !port_.empty();
  }

  // The child is stopped and waited for first, so it leaves no zombie, and the pipe is closed
  // after that.
  ~TlsPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_ != nullptr) std::fclose(reader_);
  }

  std::string url() const { return "https://127.0.0.1:" + port_ + "/"; }
  const std::string& cert() const { return cert_; }

 private:
  pid_t pid_ = -1;
  FILE* reader_ = nullptr;
  std::string port_;
  std::string cert_;
};

TEST(HttpTls, VerifiesThePeerAndTrustsAnExtraCaFile) {
  test::clear_proxy_environment();
  TlsPeer peer;
  if (!peer.start(std::filesystem::temp_directory_path()))
    GTEST_SKIP() << "openssl s_server is not available";

  // No default trust store knows the fresh self-signed certificate, so this client must refuse the
  // peer.
  const Client strict = *Client::create({.timeout = std::chrono::seconds(30)});
  auto refused = strict.send({"GET", peer.url(), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message, StartsWith("error sending request for url (" + peer.url() + "): "));
  EXPECT_THAT(refused.error().message, HasSubstr("certificate"));

  // Same peer and same certificate: the extra CA file is the one difference from `strict`, so it
  // alone turns the refusal into a page.
  const Client trusting =
      *Client::create({.timeout = std::chrono::seconds(30), .extra_ca_file = peer.cert()});
  auto page = trusting.send({"GET", peer.url(), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("s_server"));
}

TEST(HttpTls, MissingExtraCaFileFailsTheBuild) {
  // The file is read while the client is built, so a wrong path fails here and not at the first
  // request.
  auto client = Client::create({.extra_ca_file = "/nonexistent/ca.pem"});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message, "builder error: cannot read CA file `/nonexistent/ca.pem`");
}

}  // namespace
}  // namespace libdrov::base::http
