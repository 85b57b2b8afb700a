// core_fetch against scripted loopback servers (plain and behind a TLS front): formats and
// conversion, redirects, refusals, charsets, compression, the body limit and time limits.
#include "llm/tools/builtin/core_fetch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "llm/tools/builtin/core_tool_base.h"
#include "support/loopback_server.h"
#include "support/stepping_clock.h"
#include "support/tls_front.h"

namespace libdrov::llm::tools::builtin {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

// The page has parts a conversion must drop (title, script) and parts it must keep (heading,
// relative link, list), so a single body exercises the converter. Its length is also the expected
// size, whatever the output format.
constexpr std::string_view kPage =
    "<html><head><title>T</title><script>x()</script></head><body><h1>Title</h1>"
    "<p>Some <a href=\"/next\">link</a>.</p><ul><li>one</li><li>two</li></ul></body></html>";
// Title and script text are gone, and the link target stays relative as written in the page; it is
// not resolved against the page's address.
constexpr std::string_view kPageMarkdown = "# Title\n\nSome [link](/next).\n\n- one\n- two";
// The text format keeps the heading mark but writes bullets as "*" and moves link targets to a
// numbered list at the end.
constexpr std::string_view kPageText = "# Title\n\nSome link[1].\n\n* one\n* two\n\n[1]: /next";

// Compresses in one call: Z_FINISH can complete at once because the output buffer is sized from
// deflateBound before any data goes in. A smaller buffer would need a loop.
std::string gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper, which is what "Content-Encoding: gzip" promises.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized for the worst case, so it is cut to the bytes really written; trailing
  // zeros would otherwise be sent as part of the body.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Reply {
  int status = 200;
  base::http::Headers headers;
  std::string body;
};

// Fixed answers by path; "/r/{n}" redirects n times before the page.
class Site {
 public:
  Site()
      : server_(test::each_request([this](const RecordedRequest& request, Connection& connection) {
          // Redirect paths are handled before the table is consulted, so a route set under "/r/"
          // would not be reached.
          if (request.target.starts_with("/r/")) {
            // The number after "/r/" is the count of redirects still to come: "/r/2" leads to
            // "/r/1", then "/r/0", which serves the page. That makes two redirects and three
            // requests.
            const int left = std::stoi(request.target.substr(3));
            if (left > 0) {
              // The location is a bare path, so the client has to resolve it against the address
              // it has just asked.
              connection.respond(302, {{"Location", "/r/" + std::to_string(left - 1)}}, "");
              return;
            }
            connection.respond(200, {{"Content-Type", "text/html"}}, std::string(kPage));
            return;
          }
          // The lookup takes the whole request target, so a path matches only exactly as it was
          // routed; anything else gets the 404 below.
          auto it = routes_.find(request.target);
          if (it == routes_.end()) {
            connection.respond(404, {{"Content-Type", "text/plain"}}, "Not here");
            return;
          }
          connection.respond(it->second.status, it->second.headers, it->second.body);
        })) {}

  void route(std::string path, Reply reply) { routes_[std::move(path)] = std::move(reply); }
  std::string url(std::string_view path) const { return server_.url(path); }
  const LoopbackServer& server() const { return server_; }

 private:
  // Declared before server_ because the handler reads it: members are built in this order and
  // destroyed in reverse, so the map exists before the server starts and outlives it. Nothing
  // locks it, hence the rule on when to set it.
  std::map<std::string, Reply> routes_;  // set before the first request
  LoopbackServer server_;
};

class CoreFetch : public ::testing::Test {
 protected:
  // Proxy variables in the environment could send the loopback requests elsewhere, so they are
  // cleared once before the first test of the suite.
  static void SetUpTestSuite() { test::clear_proxy_environment(); }

  ToolResult fetch(const std::string& url, const std::string& format, nlohmann::json extra = {}) {
    nlohmann::json args = {{"url", url}, {"format", format}};
    // The default for extra is a JSON null, on which update would throw; only an object is merged,
    // and its keys replace url or format if they repeat them.
    if (extra.is_object()) args.update(extra);
    return tool_.execute(args.dump(), clock_);
  }

  // Steps by 10 ms instead of following real time, so a call's reported duration is exactly "0.01
  // s" and whole results can be compared for equality.
  libdrov::testing::SteppingClock clock_{std::chrono::milliseconds(10)};
  CoreFetchTool tool_{"core_fetch", "Fetches."};
};

// What every executed fetch of `url` reports, timed by the test's clock.
ToolResult fetch_frame(const std::string& url) {
  ToolResult r;
  r.tool_name = "core_fetch";
  r.kind = ToolKind::Fetch;
  r.operation = ToolOperation::Explored;
  r.key_path = url;
  // Holds for failures too: an HTTP error or a refused URL still counts as executed, and only
  // success tells them apart.
  r.executed = true;
  r.response_summary = "0.01 s";
  r.input_summary = url;
  return r;
}

// The result of a page fetched and shown: the whole record.
ToolResult shown(const std::string& url, const std::string& format, const std::string& content,
                 std::uint64_t size) {
  ToolResult r = fetch_frame(url);
  r.success = true;
  r.output_summary = default_output_summary(content);
  r.stdout_text = content;
  // Counts newlines, plus one for a last line that has none: "a\nb" gives 1 + 1 = 2, "a\nb\n"
  // gives 2 + 0 = 2, and empty content gives 0.
  const auto lines =
      std::count(content.begin(), content.end(), '\n') + (content.empty() || content.back() == '\n' ? 0 : 1);
  // The size is passed in because it measures the body before conversion, not the content shown.
  // The url is the one asked for, even when redirects led to another.
  r.data = {{"content", content},
            {"metadata", {{"format", format}, {"size", size}, {"url", url}}},
            {"response_summary", std::to_string(lines) + " lines"},
            {"status_code", 200}};
  return r;
}

TEST_F(CoreFetch, FormatsAndContentTypes) {
  Site site;
  site.route("/page.html", {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(kPage)});
  site.route("/page.xhtml", {200, {{"Content-Type", "application/xhtml+xml"}}, std::string(kPage)});
  // The JSON value contains markup on purpose: it must come back untouched, which shows that the
  // content type decides on conversion, not what the body looks like.
  site.route("/data.json", {200, {{"Content-Type", "application/json"}}, "{\"a\":\"<b>x</b>\"}"});
  site.route("/bare", {200, {}, std::string(kPage)});
  struct Case {
    const char* path;
    const char* format;
    std::string content;
  };
  // "md" works as "markdown", but names are case-sensitive: "Markdown" and the unknown "pdf" are
  // no errors and return the body as received. The metadata repeats the format as the caller wrote
  // it.
  const std::vector<Case> cases = {
      {"/page.html", "markdown", std::string(kPageMarkdown)},
      {"/page.html", "md", std::string(kPageMarkdown)},
      {"/page.html", "text", std::string(kPageText)},
      {"/page.html", "html", std::string(kPage)},
      {"/page.html", "Markdown", std::string(kPage)},
      {"/page.html", "pdf", std::string(kPage)},
      {"/page.xhtml", "markdown", std::string(kPageMarkdown)},
      {"/data.json", "markdown", "{\"a\":\"<b>x</b>\"}"},
      {"/data.json", "text", "{\"a\":\"<b>x</b>\"}"},
      {"/bare", "markdown", std::string(kPage)},  // no content type reads as text/plain
  };
  for (const Case& c : cases) {
    const std::string url = site.url(c.path);
    // c.path is a char pointer, so one side is made a std::string to compare the text and not the
    // addresses. The JSON body is 16 bytes long; the other routes all serve kPage.
    const std::uint64_t size = c.path == std::string("/data.json") ? 16 : kPage.size();
    EXPECT_EQ(fetch(url, c.format), shown(url, c.format, c.content, size)) << c.path << " " << c.format;
  }
  EXPECT_TRUE(site.server().requests().front().header("User-Agent") == std::nullopt)
      << "no user agent is sent";
}

TEST_F(CoreFetch, LineCountsAndEmptyBodies) {
  Site site;
  // The unit stays "lines" even for one, and a lone newline counts as one line.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"", "0 lines"}, {"\n", "1 lines"}, {"a\nb\n", "2 lines"}, {"a\nb", "2 lines"}, {"a", "1 lines"}};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    site.route("/b" + std::to_string(i), {200, {{"Content-Type", "text/plain"}}, bodies[i].first});
  }
  // A second loop, so that the route table is complete before the first request reaches the
  // server.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const ToolResult r = fetch(site.url("/b" + std::to_string(i)), "text");
    EXPECT_TRUE(r.success) << i;
    // This summary inside data counts lines, while the result's own response_summary holds the
    // elapsed time.
    EXPECT_EQ(r.data["response_summary"], bodies[i].second) << i;
    EXPECT_EQ(r.stdout_text, bodies[i].first) << i;
  }
  EXPECT_EQ(fetch(site.url("/b0"), "text").output_summary, "no output");
}

TEST_F(CoreFetch, RedirectsUpToTenAreFollowed) {
  Site site;
  // Ten redirects mean eleven requests, and the result must still name this first address instead
  // of the last.
  const std::string ten = site.url("/r/10");
  EXPECT_EQ(fetch(ten, "markdown"), shown(ten, "markdown", std::string(kPageMarkdown), kPage.size()));
  // One redirect more fails with the same message as a request that could not be sent, and data is
  // empty: no status or metadata of the last 302 is reported.
  const ToolResult eleven = fetch(site.url("/r/11"), "markdown");
  EXPECT_FALSE(eleven.success);
  EXPECT_EQ(eleven.stderr_text, "Failed to send request");
  EXPECT_EQ(eleven.data, nlohmann::json::object());
  EXPECT_EQ(eleven.output_summary, "no output");
  EXPECT_EQ(eleven.response_summary, "0.01 s");
}

TEST_F(CoreFetch, RedirectsOnlyToHttpAndNeverDownFromHttps) {
  Site site;
  site.route("/page.html", {200, {{"Content-Type", "text/html"}}, std::string(kPage)});
  site.route("/to-http", {302, {{"Location", site.url("/page.html")}}, ""});
  site.route("/to-ftp", {302, {{"Location", "ftp://127.0.0.1/x"}}, ""});
  site.route("/to-file", {302, {{"Location", "file:///etc/passwd"}}, ""});
  // The process id in the name keeps test processes that run at the same time from sharing
  // certificate files.
  const auto dir = std::filesystem::temp_directory_path() / ("core-fetch-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  test::TlsFront front(site.server(), dir);
  // The fixture's tool_ has no such setting, so a separate tool is given the front's CA file to
  // accept its certificate.
  CoreFetchTool tls_tool("core_fetch", "Fetches.", FetchSettings{front.ca_file()});
  auto run = [&](const std::string& url) {
    return tls_tool.execute(nlohmann::json{{"url", url}, {"format", "markdown"}}.dump(), clock_);
  };
  // Over TLS the page itself comes through; only the step down to http is refused.
  EXPECT_EQ(run(front.url("/page.html")).stdout_text, kPageMarkdown);
  // The first address starts on https and is refused for stepping down to http; the other two
  // start on plain http and are refused for the scheme they lead to.
  for (const std::string& url : {front.url("/to-http"), site.url("/to-ftp"), site.url("/to-file")}) {
    const ToolResult r = run(url);
    EXPECT_FALSE(r.success) << url;
    EXPECT_EQ(r.stderr_text, "Failed to send request") << url;
  }
  std::size_t plain_page_requests = 0;
  // The comparison adds 1 for a match and 0 otherwise. The TLS fetch of the page above reaches
  // this same site through the front and accounts for the one expected request; a followed
  // downgrade would make it two.
  for (const auto& request : site.server().requests()) plain_page_requests += request.target == "/page.html";
  EXPECT_EQ(plain_page_requests, 1u) << "the refused redirect sent nothing to the http address";
  std::filesystem::remove_all(dir);
}

TEST_F(CoreFetch, HttpErrorStatusIsAnOutcomeTheModelReads) {
  Site site;
  const std::string url = site.url("/missing");
  const ToolResult r = fetch(url, "markdown");
  ToolResult want = fetch_frame(url);
  want.output_summary = "Error: HTTP 404";
  want.stderr_text = "HTTP error: 404 Not Found";
  // The 404 came with the body "Not here", yet content is empty and size is 0: the body of an
  // error answer is not passed on. Unlike a failed send, data does carry the status code.
  want.data = {{"content", ""},
               {"error", "HTTP error: 404 Not Found"},
               {"metadata", {{"format", "markdown"}, {"size", 0}, {"url", url}}},
               {"response_summary", "Error: HTTP 404"},
               {"status_code", 404}};
  EXPECT_EQ(r, want);
}

TEST_F(CoreFetch, CharsetsAndCompression) {
  Site site;
  site.route("/latin1",
             {200, {{"Content-Type", "text/html; charset=ISO-8859-1"}}, "<p>Caf\xE9 \xA9 na\xEFve</p>"});
  site.route("/gzip", {200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, gzip(kPage)});
  const ToolResult latin1 = fetch(site.url("/latin1"), "markdown");
  EXPECT_EQ(latin1.stdout_text, "Caf\xC3\xA9 \xC2\xA9 na\xC3\xAFve");
  // The body is 19 bytes as sent; three of its characters take two bytes in UTF-8, so 19 + 3 = 22,
  // tags included.
  EXPECT_EQ(latin1.data["metadata"]["size"], 22) << "the size of the decoded text";
  const ToolResult gz = fetch(site.url("/gzip"), "markdown");
  EXPECT_EQ(gz.stdout_text, kPageMarkdown);
  // The size is that of the unpacked page, not of the gzip bytes that were sent.
  EXPECT_EQ(gz.data["metadata"]["size"], kPage.size());
}

TEST_F(CoreFetch, BodyLimitIsFiveMebibytesExactly) {
  Site site;
  // Plain letters without markup pass through the conversion unchanged, so the output length can
  // be compared with the limit directly.
  site.route("/exact", {200, {{"Content-Type", "text/html"}}, std::string(kFetchBodyLimit, 'a')});
  site.route("/over", {200, {{"Content-Type", "text/html"}}, std::string(kFetchBodyLimit + 1, 'a')});
  // Decoding may lengthen a text past the limit: 3 MiB of Latin-1 bytes become 6 MiB of UTF-8.
  site.route("/grows", {200, {{"Content-Type", "text/plain; charset=latin1"}}, std::string(3 << 20, '\xE9')});
  const ToolResult exact = fetch(site.url("/exact"), "markdown");
  EXPECT_TRUE(exact.success);
  EXPECT_EQ(exact.stdout_text.size(), kFetchBodyLimit);
  EXPECT_EQ(exact.data["metadata"]["size"], kFetchBodyLimit);
  // The two sizes show two checks: "/over" is too long as received, while "/grows" fits when
  // received and passes the limit only after decoding.
  for (const auto& [path, size] : {std::pair<std::string, std::size_t>{"/over", kFetchBodyLimit + 1},
                                   {"/grows", std::size_t{6} << 20}}) {
    const ToolResult r = fetch(site.url(path), "markdown");
    EXPECT_FALSE(r.success) << path;
    EXPECT_EQ(r.stderr_text, "Response too large (max 5MB)") << path;
    EXPECT_EQ(r.output_summary, "Error: response too large") << path;
    EXPECT_EQ(r.data["content"], "") << path;
    EXPECT_EQ(r.data["metadata"]["size"], size) << path;
    // The server did answer, so the result keeps status 200 although the fetch failed.
    EXPECT_EQ(r.data["status_code"], 200) << path;
  }
}

// A server offering 1 GiB learns how much the tool took: the read stops one byte past the limit,
// so what the server got out is the limit plus what socket buffers and the client's window hold.
TEST_F(CoreFetch, AGibibyteBodyIsNotReadPastTheLimit) {
  constexpr std::size_t kOffered = std::size_t{1} << 30;
  // Atomic because the server's script adds to it while the test thread reads it.
  std::atomic<std::size_t> sent{0};
  // Optional, so that the test can stop the server with reset() before it reads the count, instead
  // of at the end of the scope.
  std::optional<LoopbackServer> server;
  server.emplace([&](Connection& connection) {
    if (!connection.read_request()) return;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kOffered) +
        "\r\n\r\n";
    connection.write(head);
    const std::string block(64 * 1024, 'x');
    while (sent.load() < kOffered) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the test process. send may take only part of the block, so the bytes it returns
      // are counted, not the block size.
      const ssize_t n = ::send(connection.fd(), block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client has gone
      sent += static_cast<std::size_t>(n);
    }
  });
  const ToolResult r = fetch(server->url("/huge"), "markdown");
  EXPECT_EQ(r.stderr_text, "Response too large (max 5MB)");
  // The reported size is what was read, not the 1 GiB announced in Content-Length.
  EXPECT_EQ(r.data["metadata"]["size"], kFetchBodyLimit + 1);
  // The script ends once the peer is gone; its count is final when the server has stopped.
  server.reset();
  // Buffers vary between systems, so 64 MiB is allowed for them: the bound is 69 MiB, still far
  // below the 1024 MiB on offer.
  EXPECT_LT(sent.load(), kFetchBodyLimit + (std::size_t{64} << 20));
}

TEST_F(CoreFetch, SlowServersRunIntoTheTimeLimit) {
  // Nothing in this test opens the gate, so both scripts hold their connections without sending
  // more. It is declared first so that it outlives the servers that refer to it.
  test::Gate never;
  LoopbackServer silent([&](Connection& connection) {
    if (connection.read_request()) connection.wait(never);
  });
  LoopbackServer stalls([&](Connection& connection) {
    if (!connection.read_request()) return;
    // The head promises 100 bytes but only the 7 of "<p>half" follow, so the client has a status
    // and then waits for the rest.
    connection.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n<p>half");
    connection.wait(never);
  });
  // The timeout is in milliseconds. The message tells where time ran out: before the head it is a
  // failed send, after it a failed body read.
  const ToolResult no_head = fetch(silent.url("/"), "markdown", {{"timeout", 200}});
  EXPECT_EQ(no_head.stderr_text, "Failed to send request");
  const ToolResult no_body = fetch(stalls.url("/"), "markdown", {{"timeout", 200}});
  EXPECT_EQ(no_body.stderr_text, "Failed to read response body");
  // The half that did arrive is thrown away; no partial content or status is reported.
  EXPECT_EQ(no_body.data, nlohmann::json::object());
}

TEST_F(CoreFetch, RefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string args;
    std::string stderr_text;
    std::string output_summary;
    nlohmann::json data;
  };
  // Three stages refuse in turn: reading the arguments, parsing the URL, checking the scheme. Only
  // the last gives full data with metadata, and it has no status_code because no server was asked.
  const std::vector<Case> cases = {
      {"format is required",
       R"({"url":"http://127.0.0.1:9/"})",
       "Failed to deserialize tool arguments",
       "no output",
       {{"arguments", R"({"url":"http://127.0.0.1:9/"})"}}},
      {"no scheme", R"({"url":"example.com/page","format":"text"})", "Invalid URL format", "no output",
       nlohmann::json::object()},
      {"ftp",
       R"({"url":"ftp://127.0.0.1:9/f","format":"text"})",
       "Only HTTP and HTTPS protocols are supported",
       "Error: unsupported protocol",
       {{"content", ""},
        {"error", "Only HTTP and HTTPS protocols are supported"},
        {"metadata", {{"format", "text"}, {"size", 0}, {"url", "ftp://127.0.0.1:9/f"}}},
        {"response_summary", "Error: unsupported protocol"}}},
  };
  for (const Case& c : cases) {
    const ToolResult r = tool_.execute(c.args, clock_);
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_TRUE(r.executed) << c.name;
    EXPECT_EQ(r.stderr_text, c.stderr_text) << c.name;
    EXPECT_EQ(r.stdout_text, "") << c.name;
    EXPECT_EQ(r.output_summary, c.output_summary) << c.name;
    EXPECT_EQ(r.data, c.data) << c.name;
    EXPECT_EQ(r.response_summary, "0.01 s") << c.name;
  }
}

TEST_F(CoreFetch, SchemeInCapitalsIsHttp) {
  Site site;
  site.route("/page.html", {200, {{"Content-Type", "text/html"}}, std::string(kPage)});
  std::string url = site.url("/page.html");
  // Replaces the four letters of "http" and leaves the rest, as schemes are compared without
  // regard to case.
  url.replace(0, 4, "HTTP");
  EXPECT_EQ(fetch(url, "markdown").stdout_text, kPageMarkdown);
}

TEST_F(CoreFetch, DefinitionAndKeyPath) {
  const nlohmann::json def = tool_.definition();
  // The schema offers three formats and requires one, but the tool itself is more lenient about
  // the value: "md" is accepted though it is not listed here.
  EXPECT_EQ(def["function"]["parameters"],
            nlohmann::json::parse(R"J({"type":"object","required":["url","format"],"properties":{
              "url":{"type":"string","description":"The URL to fetch content from (HTTP or HTTPS only)"},
              "format":{"type":"string","enum":["text","markdown","html"],
                "description":"Output format: 'text' for plain text, 'markdown' for markdown, 'html' for raw HTML"},
              "timeout":{"type":"integer","maximum":120000,
                "description":"Request timeout in milliseconds (max 120000ms). Default: 30000ms"}}})J"));
  // Blanks around the URL are trimmed, so the same address yields the same key however it was
  // padded.
  EXPECT_EQ(tool_.key_path(R"({"url":"  https://a.example/x  ","format":"md"})", false),
            "https://a.example/x");
  // With no URL to name, the key falls back to "*" instead of an empty string.
  EXPECT_EQ(tool_.key_path(R"({"url":"","format":"md"})", false), "*");
  // Arguments the tool refuses (no format) still name their URL.
  EXPECT_EQ(tool_.key_path(R"({"url":"https://a.example/"})", false), "https://a.example/");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
