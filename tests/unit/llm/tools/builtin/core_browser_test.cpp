// core_browser against a scripted worker (tests/support/fake_browser_worker.mjs): the checks that
// refuse a call before any worker runs, confirmation, the request the worker receives, the data
// reported, the checks after the worker answered, the usage limits and close.
#include "llm/tools/builtin/core_browser.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/write.h"
#include "llm/tools/builtin/browser_action_data.h"
#include "llm/tools/builtin/browser_workers.h"
#include "llm/tools/builtin/tool_args.h"
#include "support/fake_worker_script.h"

namespace libdrov::llm::tools::builtin {
namespace {

using nlohmann::json;

// A tool on a scripted worker; calls name the partition `space` unless they give their own.
class Browser {
 public:
  // `runs` holds lists of steps, and the steps of a list answer the worker's requests in order.
  // `adjust` changes the fake's configuration before the tool is built from it, which is why the
  // tool is created in the body and not in the initializer list.
  Browser(const std::string& name, const json& runs,
          void (*adjust)(config::sections::ToolBrowserConfig&) = nullptr)
      : fake(name, runs), space(name) {
    if (adjust != nullptr) adjust(fake.config);
    tool = std::make_unique<CoreBrowserTool>(fake.config);
  }

  // Takes the arguments by value, so filling in the namespace leaves the caller's object unchanged
  // and tests can reuse one `args`. Only a missing member is filled in; a blank namespace is
  // passed on as given.
  ToolResult call(json args) {
    if (!args.contains("session_namespace")) args["session_namespace"] = space;
    return tool->execute(base::json::write(args));
  }

  // Declared before `tool` so that it is constructed first, when its configuration is needed, and
  // destroyed last, after the tool that uses it.
  test::FakeBrowserWorker fake;
  std::string space;
  std::unique_ptr<CoreBrowserTool> tool;
};

TEST(CoreBrowser, RefusedBeforeAnyWorkerRuns) {
  struct Case {
    const char* name;
    json args;
    std::string expected;
  };
  // The cases also pin the order of the checks. `trace_start` is both switched off and banned, and
  // the trace message wins; `Click` is banned and confirmed, and the ban wins. The action is
  // trimmed and lower-cased first, so ` Hover ` is reported as `hover`. Blocked schemes are
  // refused on any action that carries a URL, while the `not allowed for navigate` cases concern
  // navigation alone.
  const Case cases[] = {
      {"unknown action", {{"action", " Hover "}}, "Unsupported action 'hover' for core_browser"},
      {"blank action", {{"action", "  "}}, "Unsupported action '' for core_browser"},
      {"trace while tracing is off, banned too",
       {{"action", "trace_start"}},
       "Trace actions are disabled by core_browser.trace_enabled=false"},
      {"banned beats confirmation",
       {{"action", "Click"}, {"confirmed", true}},
       "Action 'click' is banned by core_browser policy"},
      {"blocked scheme in capitals",
       {{"action", "navigate"}, {"url", "FILE:///etc/passwd"}},
       "URL scheme 'file' is blocked by core_browser policy"},
      {"no absolute URL", {{"action", "navigate"}, {"url", "example.com/x"}}, "Invalid URL format"},
      {"a URL on any action",
       {{"action", "extract"}, {"url", "ws://127.0.0.1/"}},
       "URL scheme 'ws' is blocked by core_browser policy"},
      {"navigate to javascript:",
       {{"action", "navigate"}, {"url", "javascript:alert(1)"}},
       "URL scheme 'javascript' is not allowed for navigate"},
      {"navigate to data:",
       {{"action", "navigate"}, {"url", "data:text/html,<script>x</script>"}},
       "URL scheme 'data' is not allowed for navigate"},
      {"navigate to blob:",
       {{"action", "navigate"}, {"url", "blob:http://127.0.0.1/uuid"}},
       "URL scheme 'blob' is not allowed for navigate"},
      {"navigate to the browser's pages",
       {{"action", "navigate"}, {"url", "chrome://settings"}},
       "URL scheme 'chrome' is not allowed for navigate"},
      {"navigate to about:config",
       {{"action", "navigate"}, {"url", "about:config"}},
       "URL scheme 'about' is not allowed for navigate"},
  };
  // `click` stands in both lists so that its case can show the ban taking effect before the
  // question of confirmation. Tracing keeps its configured value, off, so `trace_start` meets two
  // reasons for refusal.
  Browser browser("refused", json::array(), [](auto& c) {
    c.banned_commands = {"click", "trace_start"};
    c.need_confirm_commands = {"click"};
  });
  for (const auto& c : cases) {
    const ToolResult r = browser.call(c.args);
    EXPECT_FALSE(r.success) << c.name;
    // A refusal counts as executed. A false `executed` is what marks a call still waiting for
    // confirmation, as the evaluate test shows.
    EXPECT_TRUE(r.executed) << c.name;
    EXPECT_EQ(r.stderr_text, c.expected) << c.name;
    EXPECT_EQ(r.data, json::object()) << c.name;
    EXPECT_EQ(r.tool_name, "core_browser");
    EXPECT_EQ(r.kind, ToolKind::Browser);
    EXPECT_EQ(r.operation, ToolOperation::Explored);
  }
  // `evil.example` equals neither entry and does not end in `.example.org`, so both the exact and
  // the wildcard form fail to match it.
  Browser listed("refused-host", json::array(), [](auto& c) {
    c.allowed_domains = {"127.0.0.1", "*.example.org"};
  });
  EXPECT_EQ(listed.call({{"action", "navigate"}, {"url", "http://evil.example/"}}).stderr_text,
            "URL host 'evil.example' is not in allowed_domains");
  // The empty logs show that no request was sent, and the missing pid that no worker is running
  // for the partition either.
  EXPECT_TRUE(browser.fake.log().empty());
  EXPECT_TRUE(listed.fake.log().empty());
  EXPECT_EQ(browser_worker_pid("refused"), std::nullopt);
}

TEST(CoreBrowser, UnreadableArguments) {
  Browser browser("unreadable", json::array());
  // Three ways to fail: an object without an action, text that is not JSON, and valid JSON that is
  // not an object. They go straight to `execute`, since `call` adds a member and needs an object.
  for (const char* raw : {R"({"url": "http://a/"})", "not json at all", R"(["navigate", 5])"}) {
    const ToolResult r = browser.tool->execute(raw);
    EXPECT_FALSE(r.success) << raw;
    EXPECT_TRUE(r.executed) << raw;
    // The expected message is taken from the parser itself, so this test checks that the error is
    // passed on, not how it is worded.
    EXPECT_EQ(r.stderr_text, parse_browser_args(raw).error().message) << raw;
    EXPECT_EQ(r.data, json({{"arguments", raw}})) << raw;
  }
  EXPECT_TRUE(browser.fake.log().empty());
}

TEST(CoreBrowser, EvaluateWaitsForTheRuntimesConfirmation) {
  // The answer has an `extra` member and no `session_id`. The data reported later must lack the
  // first and carry the session `c` from the call.
  const json answer = {{"action", "evaluate"},
                       {"expression", "1+1"},
                       {"url", "about:blank"},
                       {"value", 2},
                       {"extra", "dropped"}};
  Browser browser("confirm",
                  json::array({json::array({test::reply_step({{"ok", true}, {"result", answer}})})}));
  // The null entry stands for leaving `confirmed` out. The string `true` and the number 1 do not
  // confirm either: only the boolean true lets the action run.
  for (const json& confirmed : {json(), json("true"), json(1), json(false)}) {
    json args = {{"action", "evaluate"}, {"text", "1+1"}, {"session_id", "c"}};
    if (!confirmed.is_null()) args["confirmed"] = confirmed;
    const ToolResult r = browser.call(args);
    // Waiting for confirmation is reported as a success that was not executed, so a caller must
    // look at `requires_confirmation` or `executed` and not at `success` alone.
    EXPECT_TRUE(r.success) << confirmed;
    EXPECT_TRUE(r.requires_confirmation) << confirmed;
    EXPECT_FALSE(r.executed) << confirmed;
    EXPECT_EQ(r.stdout_text, "Action 'evaluate' requires confirmation. Please confirm to continue.");
    EXPECT_EQ(r.response_summary, "Requires confirmation");
    EXPECT_EQ(r.data, json({{"action", "evaluate"}}));
  }
  // None of the four unconfirmed calls reached the worker, so the single scripted answer is still
  // there for the confirmed one.
  EXPECT_TRUE(browser.fake.log().empty());
  const ToolResult ran =
      browser.call({{"action", "evaluate"}, {"text", "1+1"}, {"session_id", "c"}, {"confirmed", true}});
  EXPECT_TRUE(ran.success) << ran.stderr_text;
  EXPECT_TRUE(ran.executed);
  EXPECT_FALSE(ran.requires_confirmation);
  EXPECT_EQ(ran.data, json({{"action", "evaluate"},
                            {"expression", "1+1"},
                            {"session_id", "c"},
                            {"url", "about:blank"},
                            {"value", 2}}));
  EXPECT_EQ(ran.stdout_text, base::json::write_pretty(ran.data));
  // Without a URL argument the key path is the action name. The `about:blank` in the worker's
  // answer does not count, whereas the screenshot request in the next test gives its own URL and
  // gets that as key path.
  EXPECT_EQ(ran.key_path, "evaluate");
}

TEST(CoreBrowser, TheWorkerRequest) {
  // No steps are scripted here; the test relies on the fake's own answers and looks mainly at what
  // was sent.
  Browser browser("request", json::array());
  const ToolResult shot = browser.call({{"action", " Screenshot "},
                                        {"session_id", "S"},
                                        {"url", "http://127.0.0.1:1/"},
                                        {"selector", "#a"},
                                        {"text", "t"},
                                        {"args", {{"full_page", true}}},
                                        {"unknown", 1}});
  ASSERT_TRUE(shot.success) << shot.stderr_text;
  EXPECT_EQ(shot.key_path, "http://127.0.0.1:1/");
  // The data reports the session; the worker saw the scope key.
  EXPECT_EQ(shot.data["session_id"], "S");
  EXPECT_EQ(shot.data["action"], "screenshot");
  (void)browser.call({{"action", "extract"}, {"session_id", "S"}, {"timeout_ms", 999999}});
  (void)browser.call({{"action", "extract"}, {"session_id", "S"}, {"timeout_ms", 0}});
  const auto log = browser.fake.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["request"]["method"], "browser.action");
  // The whole parameter object is compared, so a parameter added to the request must be added here
  // as well. `unknown` must not appear, the action is normalized, and the session is joined with
  // the namespace as `request::S`. No timeout was given in this call, so the default of 15000 is
  // sent.
  const json expected = {{"action", "screenshot"},
                         {"allowed_domains", json::array()},
                         {"args", {{"full_page", true}}},
                         {"blocked_schemes", {"file", "ftp", "ws", "wss"}},
                         {"headless", true},
                         {"idle_ttl_ms", 600000},
                         {"max_parallel_sessions", 4},
                         {"reuse_context", true},
                         {"screenshot_max_bytes", 2097152},
                         {"selector", "#a"},
                         {"session_id", "request::S"},
                         {"session_ttl_ms", 1800000},
                         {"text", "t"},
                         {"timeout_ms", 15000},
                         {"trace_enabled", false},
                         {"trace_max_bytes_per_session", 52428800},
                         {"url", "http://127.0.0.1:1/"}};
  EXPECT_EQ(log[0]["request"]["params"], expected);
  // A requested timeout of 999999 is cut to the upper bound of 60000.
  EXPECT_EQ(log[1]["request"]["params"]["timeout_ms"], 60000);
  // Optional members are left out in two ways: `args` is sent as null, while `url` is missing from
  // the object altogether.
  EXPECT_EQ(log[1]["request"]["params"]["args"], nullptr);
  EXPECT_FALSE(log[1]["request"]["params"].contains("url"));
  // An explicit 0 is sent as it is and is not replaced by the default, so zero and absent are
  // different requests.
  EXPECT_EQ(log[2]["request"]["params"]["timeout_ms"], 0);
}

TEST(CoreBrowser, SessionsAndPartitions) {
  Browser browser("sessions", json::array());
  const ToolResult first = browser.call({{"action", "extract"}});
  const ToolResult second = browser.call({{"action", "extract"}});
  const std::string a = first.data["session_id"], b = second.data["session_id"];
  // The prefix `browser-` has 8 characters and the generated part 36, the length of a UUID in text
  // form, which makes 44.
  EXPECT_TRUE(a.starts_with("browser-") && a.size() == 44) << a;
  EXPECT_TRUE(b.starts_with("browser-") && b.size() == 44) << b;
  // A call without a session id gets a new session each time, so a caller who wants to go on with
  // the same page must send back the id reported in the data.
  EXPECT_NE(a, b);
  // Without a namespace the partition is "default" and the scope is the session alone.
  const ToolResult plain =
      browser.call({{"action", "extract"}, {"session_id", " s "}, {"session_namespace", "  "}});
  // The blank namespace is treated as missing, but the session id keeps its surrounding spaces: `
  // s ` is reported and sent untrimmed.
  EXPECT_EQ(plain.data["session_id"], " s ");
  const auto log = browser.fake.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["request"]["params"]["session_id"], "sessions::" + a);
  EXPECT_EQ(log[2]["request"]["params"]["session_id"], " s ");
  // The pid written by the fake must be the one registered for the partition, which ties each
  // request to the worker of its own namespace.
  EXPECT_EQ(browser_worker_pid("default"), log[2]["pid"].get<pid_t>());
  EXPECT_EQ(browser_worker_pid("sessions"), log[0]["pid"].get<pid_t>());
}

TEST(CoreBrowser, WorkerAnswersThatFail) {
  // The first answer has no error object at all, the second a blank code, which is dropped along
  // with the colon. The last two report success, so only the check of the returned URL can turn
  // them down: `file` is refused as it would be in an argument, and a blank URL is not checked.
  const json steps = json::array({
      json::array({{{"raw", "{\"id\":$ID,\"ok\":false}\n"}}}),
      test::reply_step({{"ok", false}, {"error", {{"code", "  "}, {"message", "bare message"}}}}),
      test::reply_step({{"ok", false}, {"error", {{"code", "E_NAV"}, {"message", "net::ERR"}}}}),
      test::reply_step({{"ok", true}, {"result", {{"url", "file:///etc/passwd"}, {"title", "t"}}}}),
      test::reply_step({{"ok", true}, {"result", {{"url", "  "}, {"title", "t"}}}}),
  });
  // Matched to `steps` by position, one entry per answer. The empty string at the end stands for
  // success.
  const std::string expected[] = {"Unknown worker error", "bare message", "E_NAV: net::ERR",
                                  "URL scheme 'file' is blocked by core_browser policy", ""};
  Browser browser("answers", json::array({steps}));
  for (const std::string& text : expected) {
    const ToolResult r =
        browser.call({{"action", "navigate"}, {"url", "http://127.0.0.1/"}, {"session_id", "A"}});
    EXPECT_EQ(r.success, text.empty()) << text;
    EXPECT_EQ(r.stderr_text, text);
  }
  // All five calls got as far as the worker, so the failures come from its answers and not from
  // the checks on the arguments.
  EXPECT_EQ(browser.fake.log().size(), 5u);
}

TEST(CoreBrowser, ScreenshotLimitsPerScope) {
  // The size is a JSON value and not an integer, so that a step can also report it as a string.
  const auto shot = [](json size) {
    return test::reply_step({{"ok", true}, {"result", {{"size_bytes", size}}}});
  };
  // The steps are used up in the order of requests that reach the worker. The first three go to
  // session `S`, whose fourth call is refused without a request, so `shot(1)` answers session
  // `other`. The close takes two steps, its own answer and the session statistics, and `shot(5)`
  // serves the screenshot after it.
  const json steps = json::array({
      shot(100),
      shot(101),
      shot("12"),
      shot(1),
      test::reply_step({{"ok", true}, {"result", {{"closed", true}}}}),
      test::reply_step({{"ok", true}, {"result", {{"active_sessions", 1}}}}),
      shot(5),
  });
  Browser browser("limits", json::array({steps}), [](auto& c) {
    c.screenshot_max_count_per_session = 2;
    c.screenshot_max_bytes = 100;
  });
  const json args = {{"action", "screenshot"}, {"session_id", "S"}};
  // 100 bytes is exactly the limit and passes; 101 in the next call is the first size refused.
  EXPECT_TRUE(browser.call(args).success);
  EXPECT_EQ(browser.call(args).stderr_text, "Screenshot exceeds max size: 101 > 100 bytes");
  EXPECT_TRUE(browser.call(args).success);  // a size that is no integer counts as 0
  // The oversized screenshot did not count: the successes are the 100-byte one and the one whose
  // size is the string `12`, and these two fill the limit. The log stays at three entries because
  // the count is checked before the request is sent.
  EXPECT_EQ(browser.call(args).stderr_text, "Screenshot count exceeds limit for session 'limits::S': 2");
  EXPECT_EQ(browser.fake.log().size(), 3u);
  // Another scope has its own count.
  EXPECT_TRUE(browser.call({{"action", "screenshot"}, {"session_id", "other"}}).success);
  // A close starts the count again.
  const ToolResult closed = browser.call({{"action", "close"}, {"session_id", "S"}});
  EXPECT_EQ(closed.data, json({{"action", "close"}, {"closed", true}, {"session_id", "S"}}));
  // The statistics reported one session still active, so the partition was kept and the same
  // scripted run answers this call. It succeeds only because the close cleared the two screenshots
  // counted for `S`.
  EXPECT_TRUE(browser.call(args).success);
}

TEST(CoreBrowser, TraceLimits) {
  // The sizes of successful stops add up per scope. 101 alone is over the limit of 100 and is not
  // added. Then 0 and 60 give 60, 41 would give 101 and is refused without being added, and 40
  // gives exactly 100, which passes.
  const auto stop = [](json size) {
    return test::reply_step({{"ok", true}, {"result", {{"stopped", true}, {"trace_size_bytes", size}}}});
  };
  Browser browser("trace", json::array({json::array({stop(101), stop(0), stop(60), stop(41), stop(40)})}),
                  [](auto& c) {
                    // Needed because trace actions are refused outright while this is false, so no
                    // size would ever be compared.
                    c.trace_enabled = true;
                    c.trace_max_bytes_per_session = 100;
                  });
  const json args = {{"action", "trace_stop"}, {"session_id", "T"}};
  EXPECT_EQ(browser.call(args).stderr_text, "Trace size exceeds per-session limit for 'trace::T': 101 > 100");
  EXPECT_TRUE(browser.call(args).success);
  EXPECT_TRUE(browser.call(args).success);
  // The 101 in this message is the sum 60 + 41, not the size of one trace. It reads the same as
  // the first message, where a single trace of 101 bytes was refused.
  EXPECT_EQ(browser.call(args).stderr_text, "Trace size exceeds per-session limit for 'trace::T': 101 > 100");
  EXPECT_TRUE(browser.call(args).success);
}

TEST(CoreBrowser, CloseRemovesAnIdlePartition) {
  // A close makes two requests. The first ends the session; the second asks how many are still
  // active, and the answer 0 lets the partition's worker be stopped.
  Browser browser("close", json::array({json::array({
                               test::reply_step({{"ok", true}, {"result", {{"closed", true}, {"url", "x"}}}}),
                               test::reply_step({{"ok", true}, {"result", {{"active_sessions", 0}}}}),
                           })}));
  const ToolResult r = browser.call({{"action", "close"}, {"session_id", "C"}});
  EXPECT_TRUE(r.success) << r.stderr_text;
  // The `url` in the worker's answer is dropped, since the data of a close has no such member.
  EXPECT_EQ(r.data, json({{"action", "close"}, {"closed", true}, {"session_id", "C"}}));
  // The statistics request must come last: the decision to stop the worker depends on the count
  // after the session has been closed.
  EXPECT_EQ(browser.fake.log().back()["request"]["method"], "session.stats");
  EXPECT_EQ(browser_worker_pid("close"), std::nullopt);
}

TEST(BrowserActionData, MembersPerAction) {
  struct Case {
    const char* name;
    const char* action;
    json result;
    json expected;
  };
  // One character over the limit for extracted text, while `exact` meets it and must come back
  // unchanged. The limit for evaluate values is lower: the 6000 characters of `long_value` are cut
  // to 5000. The truncation mark is added after the cut, so a shortened text is longer than the
  // limit itself.
  const std::string long_text(20001, 'x');
  const std::string exact(20000, 'y');
  const std::string long_value(6000, 'v');
  // Each action has a fixed set of members. Those the worker did not send appear as null and those
  // not in the set are dropped, so a consumer can count on the keys. A result that is null or an
  // array gives the same shape as an empty one. Extracted text that is not a string becomes an
  // empty string, while an evaluate value keeps its JSON type, as with 42.
  const Case cases[] = {
      {"navigate without result",
       "navigate",
       nullptr,
       {{"action", "navigate"}, {"session_id", nullptr}, {"title", nullptr}, {"url", nullptr}}},
      {"the worker's action wins, extras dropped",
       "click",
       {{"action", "goto"}, {"x", 1}, {"selector", "#b"}},
       {{"action", "goto"}, {"selector", "#b"}, {"session_id", nullptr}, {"url", nullptr}}},
      {"extract cut",
       "extract",
       {{"text", long_text}},
       {{"action", "extract"},
        {"selector", nullptr},
        {"session_id", nullptr},
        {"text", std::string(20000, 'x') + "\n... [truncated]"},
        {"url", nullptr}}},
      {"extract at the limit",
       "extract",
       {{"text", exact}},
       {{"action", "extract"},
        {"selector", nullptr},
        {"session_id", nullptr},
        {"text", exact},
        {"url", nullptr}}},
      {"extract text not a string",
       "extract",
       {{"text", 5}},
       {{"action", "extract"},
        {"selector", nullptr},
        {"session_id", nullptr},
        {"text", ""},
        {"url", nullptr}}},
      {"evaluate number",
       "evaluate",
       {{"value", 42}},
       {{"action", "evaluate"},
        {"expression", nullptr},
        {"session_id", nullptr},
        {"url", nullptr},
        {"value", 42}}},
      {"evaluate long string",
       "evaluate",
       {{"value", long_value}},
       {{"action", "evaluate"},
        {"expression", nullptr},
        {"session_id", nullptr},
        {"url", nullptr},
        {"value", std::string(5000, 'v') + "\n... [truncated]"}}},
      {"evaluate without value",
       "evaluate",
       json::array({1}),
       {{"action", "evaluate"},
        {"expression", nullptr},
        {"session_id", nullptr},
        {"url", nullptr},
        {"value", nullptr}}},
      {"close has no url",
       "close",
       {{"url", "file:///x"}, {"closed", true}},
       {{"action", "close"}, {"closed", true}, {"session_id", nullptr}}},
      {"trace_stop",
       "trace_stop",
       {{"trace_size_bytes", 3}, {"session_id", "w"}},
       {{"action", "trace_stop"},
        {"reason", nullptr},
        {"session_id", "w"},
        {"stopped", nullptr},
        {"trace_path", nullptr},
        {"trace_sha256", nullptr},
        {"trace_size_bytes", 3},
        {"url", nullptr}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_browser_action(c.action, c.result), c.expected) << c.name;
  // Comparing JSON values ignores the order of members, so the written text is checked once as
  // well: the keys come out in alphabetical order and null members are written, not left out.
  EXPECT_EQ(base::json::write(run_browser_action("navigate", nullptr)),
            R"({"action":"navigate","session_id":null,"title":null,"url":null})");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
