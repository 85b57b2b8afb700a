/*
 * Checks the text side of talking to a browser worker: writing a request as one JSON line, reading
 * a response line and wording an exit status. It also checks how partition names are reduced to
 * keys and how script paths in the worker arguments are made absolute. These are tested by
 * comparing results directly, with no worker started.
 */
#include "llm/tools/builtin/browser_rpc.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace libdrov::llm::tools::builtin {
namespace {

TEST(BrowserRpc, RequestLineIsCompactWithSortedParams) {
  // The line feed is part of the result, since it ends the message for the worker.
  EXPECT_EQ(rpc_request_line(7, "session.stats", nlohmann::json::object()),
            "{\"id\":7,\"method\":\"session.stats\",\"params\":{}}\n");
  // The members are given out of order and with a null: the line must sort the keys and keep the
  // null instead of dropping it.
  const nlohmann::json params = {{"url", "http://a/"}, {"action", "navigate"}, {"args", nullptr}};
  // This id is 2^64 - 1, the largest unsigned 64-bit value, which would be damaged by passing
  // through a signed integer or a double.
  EXPECT_EQ(rpc_request_line(18446744073709551615u, "browser.action", params),
            "{\"id\":18446744073709551615,\"method\":\"browser.action\",\"params\":"
            "{\"action\":\"navigate\",\"args\":null,\"url\":\"http://a/\"}}\n");
}

TEST(BrowserRpc, ResponseLines) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<RpcResponse> expected;  // none: unreadable
  };
  const auto error = [](const char* code, const char* message) {
    return std::optional<mcp::RpcError>(mcp::RpcError{code, message});
  };
  // Unknown members are ignored, in the response and in its error, but a repeated id or error code
  // makes the line unreadable rather than letting one value win. An error may be an object or a
  // [code, message] pair, and null counts as no error. A second object on the same line is refused
  // too.
  const Case cases[] = {
      {"bare ok false", R"({"id":1,"ok":false})", RpcResponse{1, false, nullptr, std::nullopt}},
      {"white space around", " \t{\"id\":2,\"ok\":true,\"result\":{\"a\":1}}\r\n",
       RpcResponse{2, true, {{"a", 1}}, std::nullopt}},
      {"error null is none", R"({"id":3,"ok":false,"error":null})",
       RpcResponse{3, false, nullptr, std::nullopt}},
      {"error object", R"({"id":4,"ok":false,"error":{"code":"E","message":"m","x":1},"extra":[1]})",
       RpcResponse{4, false, nullptr, error("E", "m")}},
      {"error pair", R"({"id":5,"ok":false,"error":["E","m"]})",
       RpcResponse{5, false, nullptr, error("E", "m")}},
      {"ok missing", R"({"id":1,"result":{}})", std::nullopt},
      {"id missing", R"({"ok":true})", std::nullopt},
      {"negative id", R"({"id":-1,"ok":true})", std::nullopt},
      {"id twice", R"({"id":1,"id":1,"ok":true})", std::nullopt},
      {"error code twice", R"({"id":1,"ok":false,"error":{"code":"a","code":"b","message":"m"}})",
       std::nullopt},
      {"error without code", R"({"id":1,"ok":false,"error":{"message":"m"}})", std::nullopt},
      {"error a text", R"({"id":1,"ok":false,"error":"boom"})", std::nullopt},
      {"text after the object", R"({"id":1,"ok":true} {"id":2,"ok":true})", std::nullopt},
      {"a log line", "Listening on 9222", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_rpc_response(c.line);
    // Must stop the test on a mismatch, because the branch below dereferences both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_EQ(got.error().message, kUnreadableResponse) << c.name;
    }
  }
}

// The first number is the exit code and the second the signal; a process ended by a signal has -1
// as its code.
TEST(BrowserRpc, ExitStatusTexts) {
  EXPECT_EQ(exit_status_text({3, 0}), "exit status: 3");
  EXPECT_EQ(exit_status_text({0, 0}), "exit status: 0");
  EXPECT_EQ(exit_status_text({-1, SIGKILL}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text({-1, SIGTERM}), "signal: 15 (SIGTERM)");
}

// White space is trimmed from both ends, including the wide space U+3000, and an empty remainder
// becomes "default". Inner spaces stay, so "a b" remains a key of its own.
TEST(BrowserRpc, PartitionKeys) {
  EXPECT_EQ(browser_partition_key(""), "default");
  EXPECT_EQ(browser_partition_key(" \t\u3000"), "default");
  EXPECT_EQ(browser_partition_key("  a "), "a");
  EXPECT_EQ(browser_partition_key("a b"), "a b");
}

// A relative script path is found beside the addon, never in the workspace that a checked-out
// repository controls, even when the workspace holds a file of that name.
TEST(BrowserRpc, WorkerArgsResolveAgainstTheAddonDirectory) {
  // Plants a file at the very path that the first argument names, relative to the current
  // directory, so a lookup there would succeed and show up as a wrong result.
  std::filesystem::create_directories("target/sdkrs/browser");
  std::ofstream("target/sdkrs/browser/worker.js") << "planted";
  const std::filesystem::path base = "/opt/drovane/lib";
  // Relative paths are joined to the base and normalised, so ./a/../b.js ends up as b.js directly
  // below it. An absolute path, an option and an empty argument stay as they are.
  const std::vector<std::string> args = {"target/sdkrs/browser/worker.js", "worker.js", "/abs/w.js",
                                         "--max-old-space-size=256",       "",          "./a/../b.js"};
  EXPECT_EQ(resolve_worker_args(args, base),
            (std::vector<std::string>{"/opt/drovane/lib/target/sdkrs/browser/worker.js",
                                      "/opt/drovane/lib/worker.js", "/abs/w.js", "--max-old-space-size=256",
                                      "", "/opt/drovane/lib/b.js"}));
  // In the tests the code is loaded from the test binary.
  EXPECT_EQ(addon_directory(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
