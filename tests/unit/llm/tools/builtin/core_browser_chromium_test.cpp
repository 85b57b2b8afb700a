// core_browser end to end on the real worker (workers/browser/worker.js, found beside the test
// binary as the default `worker_args` says) driving Chromium headless against a loopback page:
// navigate, extract, screenshots within their limits, evaluate behind confirmation, close. After
// the close the worker is gone, its partition directory removed, and no Chromium process of it
// is left. One browser start for the whole test, so CI stays fast.
#include "llm/tools/builtin/core_browser.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json/write.h"
#include "base/process/process_table.h"
#include "llm/tools/builtin/browser_workers.h"
#include "support/loopback_server.h"

namespace libdrov::llm::tools::builtin {
namespace {

using nlohmann::json;

// The title is 13 characters long, which the evaluate step relies on when it reads
// `document.title.length`. The `head` id and the two text blocks are matched literally by the
// extract steps, so a change here must be carried into those expectations.
constexpr std::string_view kPage =
    "<!doctype html><html><head><title>Loopback page</title></head>"
    "<body><h1 id=\"head\">Hello from the loopback</h1><p>Second line</p></body></html>";

// Looks only for an entry named exactly `chromium` and does not check that it can be executed. A
// browser installed under another name makes both tests skip rather than fail.
bool chromium_on_path() {
  // An unset PATH is read as an empty string, since building the stream from a null pointer is
  // undefined. The loop then finds no directory and the result is false.
  std::istringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry is passed over, because joining it with `chromium` would give a relative
    // path and test the current directory.
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / "chromium")) return true;
  }
  return false;
}

TEST(CoreBrowserChromium, ActionsOnALoopbackPageThenNothingIsLeft) {
  if (!chromium_on_path()) GTEST_SKIP() << "no chromium on PATH";
  test::LoopbackServer server(test::each_request([](const test::RecordedRequest&, test::Connection& c) {
    c.respond(200, {{"Content-Type", "text/html; charset=utf-8"}}, kPage);
  }));
  config::sections::ToolBrowserConfig config = config::sections::core_browser_defaults();
  config.screenshot_max_count_per_session = 2;
  CoreBrowserTool tool(config);
  // Lowered only after `tool` was built. The later screenshots through `tool` are expected to
  // succeed, so this limit must apply to `tight` alone.
  config.screenshot_max_bytes = 100;
  CoreBrowserTool tight(config);
  // Both tools are called with the same namespace and session, so `tight` photographs the page
  // that `tool` opened, and both work in scope `chromium::real`.
  const auto call = [](CoreBrowserTool& t, json args) {
    args["session_namespace"] = "chromium";
    args["session_id"] = "real";
    return t.execute(base::json::write(args));
  };

  const ToolResult opened = call(tool, {{"action", "navigate"}, {"url", server.url("/")}});
  ASSERT_TRUE(opened.success) << opened.stderr_text;
  EXPECT_EQ(opened.data, json({{"action", "navigate"},
                               {"session_id", "real"},
                               {"title", "Loopback page"},
                               {"url", server.url("/")}}));

  const ToolResult text = call(tool, {{"action", "extract"}, {"selector", "#head"}});
  ASSERT_TRUE(text.success) << text.stderr_text;
  EXPECT_EQ(text.data["text"], "Hello from the loopback");
  // With no selector the text of the whole body comes back: the heading and the paragraph are
  // separated by a blank line, and the title is not part of it.
  const ToolResult whole = call(tool, {{"action", "extract"}});
  EXPECT_EQ(whole.data["text"], "Hello from the loopback\n\nSecond line");

  const ToolResult shot = call(tool, {{"action", "screenshot"}});
  ASSERT_TRUE(shot.success) << shot.stderr_text;
  const std::filesystem::path file = shot.data["screenshot_path"].get<std::string>();
  EXPECT_EQ(std::filesystem::file_size(file), shot.data["size_bytes"].get<std::uint64_t>());
  // A SHA-256 digest written in hexadecimal takes 64 characters.
  EXPECT_EQ(shot.data["screenshot_sha256"].get<std::string>().size(), 64u);
  // The screenshot lies two levels below the partition directory. The path is taken here, while
  // the session is open, because the checks after the close need it once the directory is gone.
  const std::filesystem::path partition_dir = file.parent_path().parent_path();
  // The browser's own processes run with their profile in the partition directory.
  EXPECT_FALSE(base::process::live_processes_matching(partition_dir.string()).empty());

  // The page has not changed since the first screenshot, so the refused image is expected to have
  // the same byte size, and the message can be built from `shot`.
  const ToolResult large = call(tight, {{"action", "screenshot"}});
  EXPECT_EQ(large.stderr_text,
            "Screenshot exceeds max size: " + std::to_string(shot.data["size_bytes"].get<std::uint64_t>()) +
                " > 100 bytes");
  // This is the second screenshot counted for `tool`; the one refused through `tight` did not use
  // up its allowance. The next call would be the third and meets the limit of 2.
  EXPECT_TRUE(call(tool, {{"action", "screenshot"}, {"selector", "#head"}}).success);
  EXPECT_EQ(call(tool, {{"action", "screenshot"}}).stderr_text,
            "Screenshot count exceeds limit for session 'chromium::real': 2");

  const ToolResult asked = call(tool, {{"action", "evaluate"}, {"text", "document.title.length"}});
  EXPECT_TRUE(asked.requires_confirmation);
  EXPECT_FALSE(asked.executed);
  const ToolResult evaluated =
      call(tool, {{"action", "evaluate"}, {"text", "document.title.length"}, {"confirmed", true}});
  ASSERT_TRUE(evaluated.success) << evaluated.stderr_text;
  EXPECT_EQ(evaluated.data["value"], 13);

  EXPECT_EQ(call(tool, {{"action", "navigate"}, {"url", "file:///etc/passwd"}}).stderr_text,
            "URL scheme 'file' is blocked by core_browser policy");

  const ToolResult closed = call(tool, {{"action", "close"}});
  ASSERT_TRUE(closed.success) << closed.stderr_text;
  EXPECT_EQ(closed.data, json({{"action", "close"}, {"closed", true}, {"session_id", "real"}}));
  // `real` was the only session in the `chromium` partition, so closing it must also end the
  // worker.
  EXPECT_EQ(browser_worker_pid("chromium"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(partition_dir));
  EXPECT_TRUE(base::process::live_processes_matching(partition_dir.string()).empty());
}

// With allowed_domains set, a page of an allowed host reaches no other host: neither through a
// redirect of the page or of an image on it, nor by a WebSocket. The other host is the same
// loopback under another name, so any connection to it would show on its server.
TEST(CoreBrowserChromium, AllowedDomainsHoldForRedirectsAndWebSockets) {
  if (!chromium_on_path()) GTEST_SKIP() << "no chromium on PATH";
  test::LoopbackServer outside(test::each_request([](const test::RecordedRequest&, test::Connection& c) {
    c.respond(200, {{"Content-Type", "text/html"}}, "<title>outside</title>");
  }));
  const std::string elsewhere = "localhost:" + std::to_string(outside.port());
  test::LoopbackServer inside(test::each_request([&](const test::RecordedRequest& r, test::Connection& c) {
    // `/away` serves two cases: opened directly it redirects the page itself, and loaded by
    // `/image` it redirects a subresource. Both lead to the outside server.
    if (r.target == "/away") {
      c.respond(302, {{"Location", "http://" + elsewhere + "/leak"}}, "");
    } else if (r.target == "/image") {
      c.respond(200, {{"Content-Type", "text/html"}}, "<title>image</title><img src=\"/away\">");
    } else {
      c.respond(200, {{"Content-Type", "text/html"}}, "<title>inside</title>");
    }
  }));
  config::sections::ToolBrowserConfig config = config::sections::core_browser_defaults();
  config.allowed_domains = {"127.0.0.1"};
  CoreBrowserTool tool(config);
  const auto call = [&](std::string session, json args) {
    args["session_namespace"] = "policy";
    args["session_id"] = session;
    // Confirmation is given on every call so that the evaluate step runs at once; the other
    // actions here are called with it too.
    args["confirmed"] = true;
    return tool.execute(base::json::write(args));
  };

  EXPECT_FALSE(call("redirected", {{"action", "navigate"}, {"url", inside.url("/away")}}).success);
  // The blocked image must not fail the navigation: the page itself comes from an allowed host, so
  // its title is still reported.
  const ToolResult image = call("image", {{"action", "navigate"}, {"url", inside.url("/image")}});
  ASSERT_TRUE(image.success) << image.stderr_text;
  EXPECT_EQ(image.data["title"], "image");
  // The script runs in the page left open by the `image` session. Its promise settles with the
  // name of whichever event comes first, so `value` tells whether the socket opened.
  const ToolResult socket =
      call("image",
           {{"action", "evaluate"},
            {"text", "new Promise((done) => { const s = new WebSocket('ws://" + elsewhere +
                         "/socket'); s.onopen = () => done('open'); s.onerror = () => done('error'); })"}});
  ASSERT_TRUE(socket.success) << socket.stderr_text;
  EXPECT_EQ(socket.data["value"], "error");
  const ToolResult plain = call("plain", {{"action", "navigate"}, {"url", inside.url("/")}});
  ASSERT_TRUE(plain.success) << plain.stderr_text;
  EXPECT_EQ(plain.data["title"], "inside");
  // Connections are counted, not requests, so even a socket opened and dropped without a request
  // would show. The check stands after all the navigations and the WebSocket attempt to cover each
  // of them.
  EXPECT_EQ(outside.connection_count(), 0u);

  // The session whose navigation failed is closed too, and its close must succeed. The `policy`
  // worker is expected to be gone once all three are closed.
  for (const char* session : {"redirected", "image", "plain"}) {
    EXPECT_TRUE(call(session, {{"action", "close"}}).success) << session;
  }
  EXPECT_EQ(browser_worker_pid("policy"), std::nullopt);
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
