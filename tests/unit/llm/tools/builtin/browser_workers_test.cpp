// The worker protocol against a scripted fake worker (tests/support/fake_browser_worker.mjs) run
// by real Node: ids, skipped lines, unreadable lines, the texts of a worker that ends, the
// standard-error tail, the one restart, replacement of unhealthy workers and the idle clean-up.
#include "llm/tools/builtin/browser_workers.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/fake_worker_script.h"

namespace libdrov::llm::tools::builtin {
namespace {

using nlohmann::json;

// Stands for requests that may have had an effect in the browser, so a failure is reported without
// sending them again.
constexpr std::string_view kAction = "browser.action";
// Stands for the other methods, which are tried once more on a fresh worker after a failure.
constexpr std::string_view kStats = "session.stats";

// A scripted worker and its partition. Every test uses partitions of its own name, since the
// partition map is the process's.
class Fake : public test::FakeBrowserWorker {
 public:
  // The script is nested: one array for each start of the worker, holding one step for each
  // request. A null step or a request beyond the script gets the default answer, and starts beyond
  // the script repeat its last entry.
  Fake(const std::string& name, const json& runs) : FakeBrowserWorker(name, runs), partition(name) {}

  // Numbers its requests from 1 in the parameter n, counting failed ones too, so that the worker's
  // log and echoed answers show which request they belong to.
  base::Result<RpcResponse> request(std::string_view method, std::uint64_t timeout_ms = 10000) {
    return browser_worker_request(config, partition, method, json{{"n", ++sent_}}, timeout_ms);
  }
  // Returns a fixed text when the request succeeds, so that an unexpected answer shows up as a
  // plain string mismatch.
  std::string failure(std::string_view method, std::uint64_t timeout_ms = 10000) {
    auto got = request(method, timeout_ms);
    return got ? std::string("(answered)") : got.error().message;
  }

  // Kept apart from the configuration and public, so that a test can address the same worker under
  // another spelling.
  std::string partition;

 private:
  int sent_ = 0;
};

json reply(json members) { return test::reply_step(std::move(members)); }
// Joins several actions into the script for one request; the result is an array even for a single
// action.
json step(const std::vector<json>& actions) {
  json out = json::array();
  for (const json& action : actions) out.push_back(action);
  return out;
}
// Keeps the worker alive without answering, so a request ends by its time limit, by cancellation
// or by closed output, not by the process exiting.
const json kHang = {{"hang", true}};

// A zombie still has its /proc entry, so false means that the process has been reaped as well as
// ended.
bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Waits until the child `pid` (ours) can be reaped, without reaping it; false after 10 s. A
// process whose main thread has ended can still be finishing its other threads, so the process
// table alone does not tell.
bool await_exit(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    // With WNOHANG, waitid also returns 0 when no child has ended yet; si_pid staying 0 is what
    // tells that case apart. WNOWAIT leaves the child to be reaped by the code under test.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Gives -1 for a partition without a worker, which is not a valid process id and so fails the
// comparisons below.
pid_t worker_pid(const Fake& fake) {
  const auto pid = browser_worker_pid(fake.partition);
  return pid ? *pid : -1;
}

TEST(BrowserWorkers, AnswersAndSkippedLines) {
  struct Case {
    const char* name;
    json step;
    RpcResponse expected;
  };
  // Each row starts a new worker, so the expected id is 1. A line with id 99 is passed over and
  // the wait goes on. Bytes left when the output closes count as a last line even without a line
  // feed.
  const Case cases[] = {
      {"plain answer", reply({{"ok", true}, {"result", {{"title", "t"}}}}), {1, true, {{"title", "t"}}, {}}},
      {"blank lines first",
       step({{{"raw", "\n   \n\t\r\n"}}, {{"reply", {{"ok", true}}}}}),
       {1, true, nullptr, {}}},
      {"another id dropped",
       step({{{"raw", "{\"id\":99,\"ok\":true,\"result\":1}\n"}}, {{"reply", {{"ok", true}}}}}),
       {1, true, nullptr, {}}},
      {"ok false without error", step({{{"raw", "{\"id\":$ID,\"ok\":false}\n"}}}), {1, false, nullptr, {}}},
      {"ok false with error",
       reply({{"ok", false}, {"error", {{"code", "E_NAV"}, {"message", "no"}}}}),
       {1, false, nullptr, mcp::RpcError{"E_NAV", "no"}}},
      {"last line without a line feed",
       step({{{"raw", "{\"id\":$ID,\"ok\":true}"}}, {{"close_stdout", true}}}),
       {1, true, nullptr, {}}},
  };
  int row = 0;
  for (const auto& c : cases) {
    // The row number gives each case its own partition; a shared one would carry the previous
    // worker and its id count into the next case.
    Fake fake("answers-" + std::to_string(row++), json::array({json::array({c.step})}));
    const auto got = fake.request(kAction);
    // Ends the test here on failure, since the next line reads the answer.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(BrowserWorkers, FailuresOfOneExchange) {
  const std::string action = "Browser worker request failed without retry for method 'browser.action': ";
  struct Case {
    const char* name;
    json step;
    std::uint64_t timeout_ms;
    std::string expected;
  };
  std::string tail_lines;
  json many_lines = json::array();
  for (int i = 1; i <= 20; ++i) many_lines.push_back({{"stderr", "line " + std::to_string(i)}});
  for (int i = 5; i <= 20; ++i) tail_lines += (i > 5 ? " | line " : "line ") + std::to_string(i);
  many_lines.push_back({{"exit", 0}});
  // Bad bytes and bad JSON give different messages: one is a failure to read, the other a failure
  // to parse. Blank standard-error lines are left out of the tail, hence "a | b" from three
  // writes. A limit of 0 is raised to 1000 ms, which is the figure the message shows.
  const Case cases[] = {
      {"a log line", step({{{"raw", "worker ready\n"}}}), 10000,
       action + "failed to parse worker response JSON"},
      {"no ok member", step({{{"raw", "{\"id\":$ID,\"result\":{}}\n"}}}), 10000,
       action + "failed to parse worker response JSON"},
      {"not UTF-8", step({{{"hex", "7b22ff220a"}}}), 10000,
       action + "failed to read worker stdout: stream did not contain valid UTF-8"},
      {"output closed, still running", step({{{"close_stdout", true}}, kHang}), 10000,
       action + "worker stdout closed unexpectedly (exit_status=running)"},
      {"exited with a tail", step({{{"stderr", "a"}}, {{"stderr", "   "}}, {{"stderr", "b"}}, {{"exit", 3}}}),
       10000, action + "worker stdout closed unexpectedly (exit_status=exit status: 3; stderr_tail=a | b)"},
      {"the last 16 lines kept", many_lines, 10000,
       action + "worker stdout closed unexpectedly (exit_status=exit status: 0; stderr_tail=" + tail_lines +
           ")"},
      {"silence past the limit, raised to 1000 ms", step({kHang}), 0,
       action + "worker response timeout after 1000 ms"},
  };
  int row = 0;
  for (const auto& c : cases) {
    Fake fake("failures-" + std::to_string(row++), json::array({json::array({c.step})}));
    EXPECT_EQ(fake.failure(kAction, c.timeout_ms), c.expected) << c.name;
    // An action is never sent twice.
    EXPECT_EQ(fake.log().size(), 1u) << c.name;
  }
}

// A request that waits for a partition busy with another one gives up when it is cancelled,
// while the other is still waiting for its worker's answer, and sends nothing.
TEST(BrowserWorkers, CancellingARequestThatWaitsForItsPartitionEndsItAtOnce) {
  Fake fake("cancel-waiting", json::array({json::array({step({kHang})})}));
  std::stop_source first_stop;
  // Written by the thread below and read by the test, so it has to be atomic.
  std::atomic<bool> first_done{false};
  // Declared after the stop source and the flag it uses, so that it is joined before they are
  // destroyed. Its limit of 60000 ms keeps the first request waiting until it is stopped.
  std::jthread first([&] {
    (void)browser_worker_request(fake.config, fake.partition, kAction, json::object(), 60000,
                                 first_stop.get_token());
    first_done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // An entry in the log proves that the worker has received the first request, so the partition is
  // busy before the second one is made.
  while (fake.log().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(fake.log().size(), 1u);

  std::stop_source second_stop;
  // The stop is requested before the call, so the second request has to notice it while the
  // partition is still taken.
  second_stop.request_stop();
  const auto second = browser_worker_request(fake.config, fake.partition, kAction, json::object(), 60000,
                                             second_stop.get_token());
  // The first request must still be waiting here; otherwise the second might simply have gained
  // the partition once it was free.
  EXPECT_FALSE(first_done);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "worker request cancelled");
  // Without this stop the join would last until the first request's own time limit.
  first_stop.request_stop();
  first.join();
  EXPECT_EQ(fake.log().size(), 1u);
}

// A worker that stops reading while a long request is written to it makes the write give up
// part-way; the cut line is ended before the next request, so the worker drops it as
// unreadable (the failed request is never carried out) and reads the next one whole.
TEST(BrowserWorkers, ALineCutShortByTheTimeLimitIsEndedBeforeTheNext) {
  const std::filesystem::path go = std::filesystem::temp_directory_path() / "browser-fake-stall.go";
  // A file left by an earlier run would release the stalled worker at once, and the long write
  // could then succeed.
  std::filesystem::remove(go);
  Fake fake("stall",
            json::array({json::array({step({{{"reply", {{"ok", true}}}}, {{"stall", go.string()}}})})}));
  ASSERT_TRUE(fake.request(kAction));
  // The text is 4 << 20, or 4194304, characters, far more than a pipe holds by default on Linux,
  // so the write cannot finish while the worker is not reading.
  const auto cut = browser_worker_request(fake.config, fake.partition, kAction,
                                          json{{"text", std::string(std::size_t{4} << 20, 'x')}}, 1000);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(
      cut.error().message,
      "Browser worker request failed without retry for method 'browser.action': failed to write RPC request");
  // Creating the file lets the worker read again; it then finds the cut line first and the new
  // request after it.
  std::ofstream(go.string()) << "";
  const auto next = fake.request(kAction);
  ASSERT_TRUE(next.has_value()) << next.error().message.substr(0, 300);
  // The cut request used up id 2 although it was not carried out, so this one has id 3.
  EXPECT_EQ(next->id, 3u);
  const auto log = fake.log();
  // Two entries for three requests: the cut line was never logged as a request, and the second
  // entry is the one with id 3.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["request"]["id"], 3);
  std::filesystem::remove(go);
}

TEST(BrowserWorkers, IdsCountUpAcrossFailedRequests) {
  // Only the first request is scripted to fail; the later two get the default answer from the same
  // worker.
  Fake fake("ids", json::array({json::array({step({{{"raw", "not json\n"}}})})}));
  EXPECT_EQ(fake.failure(kAction),
            "Browser worker request failed without retry for method 'browser.action': "
            "failed to parse worker response JSON");
  ASSERT_TRUE(fake.request(kAction));
  ASSERT_TRUE(fake.request(kStats));
  const auto log = fake.log();
  ASSERT_EQ(log.size(), 3u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i]["request"]["id"], i + 1);
    // The same process answers all three: an unparsable line fails its request but does not cost
    // the partition its worker.
    EXPECT_EQ(log[i]["pid"], log[0]["pid"]);
  }
  EXPECT_EQ(log[1]["request"]["method"], "browser.action");
  EXPECT_EQ(log[2]["request"]["params"], json({{"n", 3}}));
}

TEST(BrowserWorkers, OtherMethodsAreRetriedOnceOnAFreshWorker) {
  // First start: hangs. Second start: answers. The old worker is ended and reaped.
  Fake once("retry-once", json::array({json::array({step({kHang})}), json::array()}));
  // The limit of 0 becomes 1000 ms, so the hanging first worker is given up after about a second.
  const auto got = once.request(kStats, 0);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // Ids belong to a worker, not to the partition: the retry is the first request of the new
  // process and starts again at 1.
  EXPECT_EQ(got->id, 1u);
  const auto log = once.log();
  ASSERT_EQ(log.size(), 2u);
  // Starts are numbered from 0, so 1 is the second process.
  EXPECT_EQ(log[1]["start"], 1);
  EXPECT_EQ(log[1]["request"]["id"], 1);
  EXPECT_FALSE(process_exists(log[0]["pid"].get<pid_t>()));
  EXPECT_EQ(worker_pid(once), log[1]["pid"].get<pid_t>());

  // The single scripted start is used again after the restart, so both attempts fail and the
  // message has to carry both errors.
  Fake twice("retry-twice", json::array({json::array({step({{{"raw", "?\n"}}})})}));
  EXPECT_EQ(twice.failure(kStats),
            "Browser worker request failed. Original error: failed to parse worker response JSON; "
            "After restart: failed to parse worker response JSON");
  // Two sends in all: a failed retry is not followed by another.
  EXPECT_EQ(twice.log().size(), 2u);
}

TEST(BrowserWorkers, UnhealthyWorkersAreReplacedBeforeSending) {
  struct Case {
    const char* name;
    json first_step;
  };
  // The first two cases leave a process that runs but can no longer be used, while the third
  // answers properly and then exits. The process being alive and the last request having succeeded
  // are therefore not enough to keep a worker.
  const Case cases[] = {
      {"output closed", step({{{"close_stdout", true}}, kHang})},
      {"output unreadable", step({{{"hex", "ff0a"}}, kHang})},
      {"exited", step({{{"reply", {{"ok", true}}}}, {{"exit", 0}}})},
  };
  int row = 0;
  for (const auto& c : cases) {
    Fake fake("unhealthy-" + std::to_string(row++),
              json::array({json::array({c.first_step}), json::array()}));
    (void)fake.request(kAction);
    const pid_t first = worker_pid(fake);
    ASSERT_GT(first, 0) << c.name;
    // The answer can arrive before the process has ended, and the next request might then still
    // find it running. The wait does not reap it, so the check for its disappearance below tests
    // the pool's own reaping.
    if (std::string_view(c.name) == "exited") {
      ASSERT_TRUE(await_exit(first)) << c.name;
    }
    // An action succeeds here although actions are not retried, because the bad worker is replaced
    // before anything is sent.
    const auto got = fake.request(kAction);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    // The default answer echoes the parameters; n is 2, so the failed or finished first request
    // was not sent again.
    EXPECT_EQ(got->result, json({{"echo", {{"n", 2}}}})) << c.name;
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 2u) << c.name;
    EXPECT_EQ(log[1]["start"], 1) << c.name;
    EXPECT_EQ(log[1]["request"]["id"], 1) << c.name;
    EXPECT_FALSE(process_exists(first)) << c.name;
  }
}

TEST(BrowserWorkers, PartitionsAndConfigurationChanges) {
  // The outer spaces are trimmed from the partition key, so this name and "shared" reach the same
  // worker, as the equal process ids show.
  Fake fake("  shared ", json::array({json::array()}));
  ASSERT_TRUE(fake.request(kAction));
  const pid_t first = worker_pid(fake);
  fake.partition = "shared";
  ASSERT_TRUE(fake.request(kAction));
  EXPECT_EQ(worker_pid(fake), first);

  // A worker started with other arguments must not be reused: the next request ends and reaps the
  // old one and starts another.
  fake.config.worker_args.push_back("--changed");
  ASSERT_TRUE(fake.request(kAction));
  EXPECT_NE(worker_pid(fake), first);
  EXPECT_FALSE(process_exists(first));

  Fake blank(" ", json::array({json::array()}));
  ASSERT_TRUE(blank.request(kAction));
  // Two missing workers would compare equal as well, so the next check makes sure that there is
  // one.
  EXPECT_EQ(browser_worker_pid("default"), browser_worker_pid(""));
  EXPECT_TRUE(browser_worker_pid("default").has_value());

  Fake missing("missing-program", json::array());
  missing.config.worker_command = "/nonexistent/node";
  // A worker that cannot be started gives the bare spawn error, without the text about a request
  // or a retry, as nothing was sent.
  EXPECT_EQ(missing.failure(kAction), "failed to spawn browser worker: /nonexistent/node");
}

TEST(BrowserWorkers, IdleCleanupEndsAndReapsTheWorker) {
  struct Case {
    const char* name;
    json stats_step;
    bool removed;
  };
  // A worker is removed only on an ok answer whose active_sessions is the integer 0. Anything less
  // clear, such as 0.0, a missing member or an error, keeps it, so doubt does not end a browser in
  // use.
  const Case cases[] = {
      {"no active session", reply({{"ok", true}, {"result", {{"active_sessions", 0}}}}), true},
      {"one active session", reply({{"ok", true}, {"result", {{"active_sessions", 1}}}}), false},
      {"zero as a float",
       step({{{"raw", "{\"id\":$ID,\"ok\":true,\"result\":{\"active_sessions\":0.0}}\n"}}}), false},
      {"member missing", reply({{"ok", true}, {"result", json::object()}}), false},
      {"result not an object", reply({{"ok", true}, {"result", 0}}), false},
      {"not ok", reply({{"ok", false}, {"error", {{"code", "E"}, {"message", "m"}}}}), false},
  };
  int row = 0;
  for (const auto& c : cases) {
    // The null step lets the first action be answered normally; the scripted step is then met by
    // the clean-up's own session.stats request.
    Fake fake("cleanup-" + std::to_string(row++), json::array({json::array({nullptr, c.stats_step})}));
    ASSERT_TRUE(fake.request(kAction)) << c.name;
    // Taken before the clean-up, since a removed partition no longer gives a process id.
    const pid_t pid = worker_pid(fake);
    cleanup_idle_browser_partitions(fake.config, fake.partition, 5000);
    EXPECT_EQ(fake.log().back()["request"]["method"], "session.stats") << c.name;
    // The clean-up sends empty parameters, which sets its request apart from those of the fixture,
    // which carry n.
    EXPECT_EQ(fake.log().back()["request"]["params"], json::object()) << c.name;
    if (c.removed) {
      EXPECT_EQ(browser_worker_pid(fake.partition), std::nullopt) << c.name;
      // Reaped, not left a zombie: the process is gone from the table.
      EXPECT_FALSE(process_exists(pid)) << c.name;
    } else {
      // The same process must remain; a worker that had been replaced would also leave the
      // partition filled.
      EXPECT_EQ(worker_pid(fake), pid) << c.name;
    }
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
