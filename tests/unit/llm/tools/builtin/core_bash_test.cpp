#include "llm/tools/builtin/core_bash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/runtime/clock.h"
#include "base/text/truncate.h"
#include "llm/tools/builtin/bash_output.h"
#include "llm/tools/builtin/persistent_shell.h"
#include "llm/tools/path_policy.h"
#include "logging/log_dir.h"
#include "logging/logging.h"
#include "support/process_watch.h"

namespace libdrov::llm::tools::builtin {
namespace {

BashCommandLists default_lists() {
  config::sections::ToolBashConfig section;
  return {{"rm", "unlink", "mv"}, section.banned_commands, section.safe_read_only_commands};
}

ShellLimits quick_limits() {
  ShellLimits limits;
  limits.silence_limit = std::chrono::milliseconds(2000);
  limits.kill_grace = std::chrono::milliseconds(500);
  return limits;
}

nlohmann::json run(CoreBashTool& tool, const nlohmann::json& args) {
  auto text = tool.execute(args.dump()).serialize();
  EXPECT_TRUE(text.has_value());
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

nlohmann::json run_command(CoreBashTool& tool, const std::string& command, const std::string& session,
                           std::optional<int> timeout = std::nullopt) {
  nlohmann::json args = {{"command", command}, {"session_id", session}};
  if (timeout) args["timeout"] = *timeout;
  return run(tool, args);
}

std::string cwd() { return std::filesystem::current_path().string(); }

struct ExecCase {
  const char* name;
  std::string command;
  std::optional<int> timeout;
  bool success;
  std::string shown;
  int exit_code;
  bool interrupted;
};

TEST(CoreBash, RunsCommandsOnRealBash) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const std::string timeout_text =
      "\nCommand was aborted before completion (timeout reached)\nHint: this often happens when the command "
      "waits for more input (e.g., an unterminated heredoc like cat << EOF) in a persistent shell. Prefer "
      "core_write/core_edit for file writes.";
  const std::vector<ExecCase> cases = {
      {"output and directory", "echo hello-42 && pwd", {}, true, "hello-42\n" + cwd() + "\n", 0, false},
      {"no output", "true", {}, true, "no output", 0, false},
      {"exit code", "exit 3", {}, false, "\nExit code 3", 3, false},
      {"stdout then stderr", "printf a; printf b >&2", {}, true, "a\n\nb", 0, false},
      {"stderr only", "printf b >&2", {}, true, "\nb", 0, false},
      {"failure with stderr", "printf x >&2; exit 2", {}, false, "\nx\nExit code 2", 2, false},
      {"stdin is at end of file", "cat; echo done", {}, true, "done\n", 0, false},
      {"invalid UTF-8 is decoded lossily",
       "printf 'a\\377b'",
       {},
       true,
       "a\xEF\xBF\xBD"
       "b",
       0,
       false},
      {"heredoc with apostrophes", "cat <<'EOF'\nit's fine\nEOF", {}, true, "it's fine\n", 0, false},
      {"here-string and arithmetic", "cat <<< $((1<<2))", {}, true, "4\n", 0, false},
      {"time-out gives 143", "sleep 30", 0, false, timeout_text, 143, true},
  };
  for (const auto& c : cases) {
    const auto result = run_command(tool, c.command, "exec-table", c.timeout);
    EXPECT_EQ(result["success"], c.success) << c.name;
    EXPECT_EQ(result["stdout"], c.shown) << c.name;
    EXPECT_EQ(result["stderr"], "") << c.name;
    EXPECT_EQ(result["data"]["exit_code"], c.exit_code) << c.name;
    EXPECT_EQ(result["data"]["interrupted"], c.interrupted) << c.name;
    EXPECT_EQ(result["executed"], true) << c.name;
  }
}

TEST(CoreBash, RefusalsAndFailures) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const auto banned = run_command(tool, "ls && /usr/bin/wget x", "refusals");
  EXPECT_EQ(banned["stdout"], "Command '/usr/bin/wget' is not allowed");
  EXPECT_EQ(banned["executed"], false);
  EXPECT_EQ(banned["success"], true);
  EXPECT_EQ(banned["data"], (nlohmann::json{{"command", "ls && /usr/bin/wget x"},
                                            {"executed", false},
                                            {"requires_confirmation", false},
                                            {"response_summary", "Command '/usr/bin/wget' is not allowed"}}));

  std::ofstream("x") << "keep";
  const auto asks = run_command(tool, "ls && rm -f x", "refusals");
  EXPECT_EQ(asks["requires_confirmation"], true);
  EXPECT_EQ(asks["response_summary"], "Requires confirmation");
  EXPECT_TRUE(std::filesystem::exists("x"));
  const auto confirmed = run(tool, {{"command", "rm -f x"}, {"confirmed", true}, {"session_id", "refusals"}});
  EXPECT_EQ(confirmed["success"], true);
  EXPECT_FALSE(std::filesystem::exists("x"));

  const auto unterminated = run_command(tool, "echo 'open", "refusals");
  EXPECT_EQ(unterminated["success"], false);
  EXPECT_TRUE(unterminated["stderr"].get<std::string>().starts_with(
      "Detected potentially unterminated shell syntax: unterminated single quote."));
  const auto syntax = run_command(tool, "if true; echo x; fi", "refusals");
  EXPECT_TRUE(syntax["stderr"].get<std::string>().starts_with("Bash syntax validation failed: "));
  const auto outside = run(tool, {{"command", "pwd"}, {"workdir", "/etc"}, {"session_id", "refusals"}});
  EXPECT_EQ(outside["stderr"], "Path '/etc' is outside the workspace '" + cwd() + "'");
  const auto too_long = run_command(tool, std::string(5000000, 'a'), "refusals");
  EXPECT_TRUE(too_long["stderr"].get<std::string>().starts_with("core_bash command too long (5000000 chars"));
  const auto nul = run_command(tool, std::string("echo a\0; rm x", 12), "refusals");
  EXPECT_EQ(nul["stderr"], "core_bash command contains a NUL byte");
  const auto unreadable = run(tool, "not json");
  EXPECT_EQ(unreadable["success"], false);
}

// The provider key read from the environment and a copy of it under another name: the shell
// sees neither, not even in its own process's environment block.
TEST(CoreBash, TheShellDoesNotInheritProviderKeys) {
  const std::string key = "sk-shell-test-0123456789";
  ::setenv("OPENAI_API_KEY", key.c_str(), 1);
  ::setenv("COPY_OF_THE_KEY", key.c_str(), 1);
  ::setenv("UNRELATED_VARIABLE", "kept", 1);
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const auto result = run_command(tool, "env; tr '\\0' '\\n' < /proc/$$/environ", "no-keys");
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("COPY_OF_THE_KEY");
  ::unsetenv("UNRELATED_VARIABLE");
  const std::string out = result["stdout"];
  EXPECT_NE(out.find("UNRELATED_VARIABLE=kept"), std::string::npos) << out;
  EXPECT_EQ(out.find(key), std::string::npos) << out;
  EXPECT_EQ(out.find("OPENAI_API_KEY"), std::string::npos) << out;
  EXPECT_EQ(out.find("COPY_OF_THE_KEY"), std::string::npos) << out;
}

TEST(CoreBash, ShellStateAndWorkdir) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  std::filesystem::create_directory("sub");
  EXPECT_EQ(run_command(tool, "cd /tmp; export X=1", "state")["success"], true);
  EXPECT_EQ(run_command(tool, "pwd; echo \"x=$X\"", "state")["stdout"], cwd() + "\nx=\n");
  const auto in_sub = run(tool, {{"command", "pwd"}, {"workdir", "sub"}, {"session_id", "state"}});
  EXPECT_EQ(in_sub["stdout"], cwd() + "/sub\n");
  const auto missing =
      run(tool, {{"command", "touch made"}, {"workdir", "nowhere"}, {"session_id", "state"}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_FALSE(std::filesystem::exists("made"));
  EXPECT_FALSE(std::filesystem::exists("nowhere/made"));
}

TEST(CoreBash, SilenceAndReplacement) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const std::string first_pid = run_command(tool, "echo $$", "replace")["stdout"];
  EXPECT_EQ(run_command(tool, "echo $$", "replace")["stdout"], first_pid);
  const auto silent = run_command(tool, "sleep 30", "replace");
  EXPECT_EQ(silent["data"]["interrupted"], true);
  EXPECT_TRUE(silent["stdout"].get<std::string>().ends_with(
      "verify your syntax (e.g., ensure heredocs are closed)."));
  EXPECT_NE(run_command(tool, "echo $$", "replace")["stdout"], first_pid);
  const auto talking = run_command(tool, "echo start; sleep 3; echo end", "replace");
  EXPECT_EQ(talking["stdout"], "start\nend\n");
}

// Every kind of process a command can leave, ended with the command's group on a stop request
// and on the tool's time-out. The rows run at once, each in a session of its own.
TEST(CoreBash, NothingOfACommandSurvivesItsCancelOrTimeOut) {
  struct Case {
    std::string name;
    std::string command;  // "{0}", "{1}": markers, which are also sleep durations
    int markers;
  };
  const std::vector<Case> kinds = {
      {"plain sleep", "sleep {0}", 1},
      {"TERM ignored", "trap '' TERM; sleep {0}", 1},
      {"a TERM trap that carries on", "trap 'echo term' TERM; sleep {0}; sleep {1}", 2},
      {"grandchild", "bash -c 'sleep {0}; :'", 1},
      {"background job", "sleep {0} & sleep {1}", 2},
      {"background job that ignores TERM", "(trap '' TERM; sleep {0}) & wait", 1},
      {"orphans", "sleep {0} & (sleep {0} &) ; echo go; sleep {0}", 1},
  };
  enum class End { Cancel, TimeOut };
  ShellLimits limits = quick_limits();
  limits.silence_limit = std::chrono::seconds(60);
  CoreBashTool tool("core_bash", "d", default_lists(), limits);
  struct Row {
    std::string name;
    End end;
    std::vector<std::string> markers;
    nlohmann::json result;
    bool seen = false;
  };
  std::vector<Row> rows;
  std::vector<std::string> commands;
  int next_marker = 300;
  for (const End end : {End::Cancel, End::TimeOut}) {
    for (const Case& kind : kinds) {
      Row row{kind.name + (end == End::Cancel ? " (cancel)" : " (time-out)"), end, {}, {}};
      std::string command = kind.command;
      for (int k = 0; k < kind.markers; ++k) {
        row.markers.push_back(libdrov::test::process_marker(next_marker++));
        const std::string slot = "{" + std::to_string(k) + "}";
        for (std::size_t at; (at = command.find(slot)) != std::string::npos;)
          command.replace(at, slot.size(), row.markers.back());
      }
      rows.push_back(std::move(row));
      commands.push_back(std::move(command));
    }
  }
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    threads.emplace_back([&, k] {
      Row& row = rows[k];
      nlohmann::json args = {{"command", commands[k]}, {"session_id", "survivors-" + std::to_string(k)}};
      std::stop_source stop;
      if (row.end == End::TimeOut) args["timeout"] = 3000;
      libdrov::test::ProcessWatch watch(row.markers.front(),
                                        row.end == End::Cancel ? stop : std::stop_source(std::nostopstate));
      auto text = tool.execute(args.dump(), stop.get_token()).serialize();
      row.result = text ? nlohmann::json::parse(*text) : nlohmann::json();
      row.seen = watch.seen();
    });
  }
  for (auto& t : threads) t.join();
  for (const Row& row : rows) {
    EXPECT_TRUE(row.seen) << row.name << ": the command never ran";
    EXPECT_EQ(row.result["data"]["interrupted"], true) << row.name;
    EXPECT_EQ(row.result["data"]["exit_code"], 143) << row.name;
    const std::string shown = row.result["stdout"];
    const char* reason = row.end == End::Cancel ? "Command was cancelled before completion"
                                                : "Command was aborted before completion (timeout reached)";
    EXPECT_NE(shown.find(reason), std::string::npos) << row.name << ": " << shown;
    EXPECT_EQ(libdrov::test::survivors(row.markers), std::vector<std::string>{}) << row.name;
  }
}

TEST(CoreBash, SessionsRunInParallelAndOneSessionSerially) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  ASSERT_EQ(run_command(tool, "mkfifo handoff", "a")["success"], true);
  // Each side blocks until the other opens the FIFO: only parallel sessions finish.
  nlohmann::json writer;
  std::thread t([&] { writer = run_command(tool, "echo across > handoff", "b"); });
  const auto reader = run_command(tool, "cat handoff", "a");
  t.join();
  EXPECT_EQ(reader["stdout"], "across\n");
  EXPECT_EQ(writer["success"], true);

  std::vector<std::thread> same;
  for (int k = 0; k < 3; ++k) {
    same.emplace_back([&tool, k] {
      run_command(tool,
                  "echo " + std::to_string(k) + "a >> log; sleep 0.2; echo " + std::to_string(k) + "b >> log",
                  "serial");
    });
  }
  for (auto& s : same) s.join();
  std::ifstream log("log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t k = 0; k < 6; k += 2) EXPECT_EQ(lines[k][0], lines[k + 1][0]) << "interleaved at " << k;
}

// A call queued behind another command of its shell ends as soon as it is cancelled, and the
// running command carries on in its shell undisturbed.
TEST(CoreBash, CancelledCallQueuedBehindACommandEndsWithoutIt) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const std::string gate = "gate-" + libdrov::test::process_marker(350);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  nlohmann::json first;
  std::atomic<bool> first_done{false};
  std::thread running([&] {
    first = run_command(tool, "echo started; cat " + gate, "queue-cancel", 20000);
    first_done = true;
  });
  {
    libdrov::test::ProcessWatch watch(gate);
    while (!watch.seen()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::stop_source stop;
  stop.request_stop();
  auto text =
      tool.execute(R"({"command":"echo queued","session_id":"queue-cancel"})", stop.get_token()).serialize();
  // Only now may the first command finish: it reads what the gate is given and ends.
  int fd = -1;
  while ((fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !first_done)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(fd, 0) << "the first command ended before the queued call did";
  if (fd >= 0) {
    EXPECT_EQ(::write(fd, "finished\n", 9), 9);
    ::close(fd);
  }
  running.join();
  ASSERT_TRUE(text.has_value());
  const auto queued = nlohmann::json::parse(*text);
  EXPECT_EQ(queued["data"]["interrupted"], true);
  EXPECT_EQ(queued["data"]["exit_code"], 143);
  EXPECT_TRUE(queued["stdout"].get<std::string>().starts_with("\nCommand was cancelled before completion"))
      << queued["stdout"];
  EXPECT_EQ(first["stdout"], std::string("started\nfinished\n"));
  EXPECT_EQ(first["data"]["interrupted"], false);
}

// The shell's private directory can go while the shell lives (a command or a cleaner of the
// temporary directory removes it): the session then gets a new shell instead of failing.
TEST(CoreBash, AShellWhoseDirectoryIsGoneIsReplaced) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const auto removed = run(tool, {{"command", "rm -r \"$(dirname \"$(readlink /proc/$$/fd/9)\")\""},
                                  {"confirmed", true},
                                  {"session_id", "lost-dir"}});
  EXPECT_EQ(removed["success"], true) << removed["stdout"];
  const auto next = run_command(tool, "echo ok", "lost-dir");
  EXPECT_EQ(next["stdout"], std::string("ok\n")) << next["stderr"];
}

TEST(CoreBash, CallQueuedBehindAReplacedShellGetsALiveOne) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  nlohmann::json late;
  std::thread first([&] { run_command(tool, "echo x; sleep 30", "queued", 500); });
  std::thread second([&] { late = run_command(tool, "echo ok", "queued"); });
  first.join();
  second.join();
  EXPECT_EQ(late["stdout"], "ok\n");
}

long max_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(CoreBash, HugeOutputStaysBounded) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  // A first call loads everything a call needs, so what follows is the cost of the output alone.
  run_command(tool, "echo warm", "huge");
  const long before = max_rss_kb();
  const auto result = run_command(tool, "yes | head -c 1G", "huge");
  const std::string shown = result["stdout"];
  EXPECT_NE(shown.find("\n\n... [536855912 lines truncated] ...\n\n"), std::string::npos);
  EXPECT_LT(max_rss_kb() - before, 32 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own shadow and quarantine exceed this bound before any command runs.
  EXPECT_LT(max_rss_kb(), 100 * 1024);
#endif
}

TEST(BashOutput, StreamedEqualsWholeTextTruncation) {
  std::string text;
  for (int k = 0; k < 4000; ++k) text += "line " + std::to_string(k) + (k % 3 ? "\n" : " é\n");
  for (std::size_t size : {0ul, 29999ul, 30000ul, 30001ul, 30004ul, 45000ul, text.size()}) {
    const std::string whole = text.substr(0, size);
    for (std::size_t piece : {1ul, 7ul, 4096ul, 100000ul}) {
      BoundedOutput out;
      for (std::size_t at = 0; at < whole.size(); at += piece)
        out.append(std::string_view(whole).substr(at, piece));
      EXPECT_EQ(out.text(), base::text::truncate_lines_middle(whole)) << size << " by " << piece;
    }
  }
}

TEST(BashOutcomeText, MasksSecretsForLogs) {
  EXPECT_EQ(mask_command_secrets("API_KEY=abc curl -H 'Authorization: Bearer xyz' --password hunter2 u"),
            "API_KEY=*** curl -H 'Authorization: Bearer *** --password *** u");
}

TEST(BashOutcomeText, MasksPasswordsJoinedToAMysqlClientsFlag) {
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"mysqldump -h db -pS3cret shop > shop.sql", "mysqldump -h db -p*** shop > shop.sql"},
      {"/usr/bin/mariadb --user=me -p\"S3cret\" x", "/usr/bin/mariadb --user=me -p*** x"},
      {"mysql -p shop", "mysql -p shop"},  // asks for the password itself
      {"ssh -p2222 host mkdir -pv d", "ssh -p2222 host mkdir -pv d"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_command_secrets(c.command), c.expected) << c.command;
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin

namespace libdrov::llm::tools::builtin {
namespace {

TEST(CoreBash, StopRequestEndsTheCommand) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  std::stop_source stop;
  stop.request_stop();
  // Stopped before it could print anything, the command shows the cancel text and the hint for
  // a command that produced no output.
  auto text = tool.execute(R"({"command":"sleep 30","session_id":"stop"})", stop.get_token()).serialize();
  ASSERT_TRUE(text.has_value());
  const auto result = nlohmann::json::parse(*text);
  EXPECT_EQ(result["data"]["interrupted"], true);
  EXPECT_EQ(result["data"]["exit_code"], 143);
  const std::string shown = result["stdout"].get<std::string>();
  EXPECT_TRUE(shown.starts_with("\nCommand was cancelled before completion\nHint: ")) << shown;
}

// A call whose stop came before it reached the shell (during the syntax check, say) runs nothing
// and leaves the session's shell as it was.
TEST(CoreBash, ACallStoppedBeforeItStartsRunsNothing) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const std::string marker = "stopped-" + libdrov::test::process_marker(410);
  std::filesystem::remove(marker);
  const auto shell_pid = [&] { return run_command(tool, "echo $$", "stopped-early")["stdout"]; };
  const auto before = shell_pid();
  std::stop_source stop;
  stop.request_stop();
  auto text =
      tool.execute(R"({"command":"touch )" + marker + R"(","session_id":"stopped-early"})", stop.get_token())
          .serialize();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(nlohmann::json::parse(*text)["data"]["interrupted"], true);
  EXPECT_EQ(shell_pid(), before) << "the shell was ended";
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// With debug logging the command line goes to the log, and commands carry keys: exported or sent
// in a header, under a name the command's own masking knows or not.
TEST(CoreBash, KeysInTheLoggedCommandLineAreMasked) {
  ::setenv("DROVANE_LOG_LEVEL", "debug", 1);
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  ASSERT_TRUE(dir);
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  struct Case {
    std::string command;
    std::string logged;
  };
  const Case cases[] = {
      // The name is a key name, so the mask covers the text around it too.
      {"export OPENAI_API_KEY=sk-proj-S3cr3tS3cr3tS3cr3t", "REDACTED"},
      {R"(: curl -H "Authorization: Bearer sk-proj-S3cr3tS3cr3t" https://api.example.com/v1)",
       R"(: curl -H "Authorization: Bearer *** https://api.example.com/v1)"},
      {R"(: curl -H "x-api-key: sk-ant-S3cr3tS3cr3tS3cr3t" https://api.example.com/v1)",
       R"(: curl -H "x-aREDACTED)"},
      {": mysql -uroot -pS3cr3tS3cr3t shop", ": mysql -uroot -p*** shop"},
  };
  for (const auto& c : cases) run_command(tool, c.command, "logged-commands");
  std::ifstream in(*dir / "drovane.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& c : cases) {
    EXPECT_NE(log.find("[BASH_TOOL] Command (first 200 chars): " + c.logged + "\n"), std::string::npos)
        << c.command << "\n"
        << log;
  }
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
}

TEST(CoreBash, DefinitionKeyPathAndSummaries) {
  CoreBashTool tool("core_bash", "desc", default_lists(), quick_limits());
  const auto def = tool.definition();
  EXPECT_EQ(def["function"]["name"], "core_bash");
  EXPECT_EQ(def["function"]["parameters"]["required"], nlohmann::json::array({"command"}));
  EXPECT_EQ(def["function"]["parameters"]["properties"]["timeout"]["maximum"], 600000);
  EXPECT_EQ(def["function"]["parameters"]["properties"].size(), 3u);
  EXPECT_EQ(tool.key_path(R"({"command":"  ls   -la "})", false), "ls -la");
  const std::string long_command = "echo " + std::string(400, 'x');
  const auto result = run_command(tool, long_command, "summaries");
  EXPECT_EQ(result["input_summary"],
            long_command.substr(0, 148) + "..." + long_command.substr(long_command.size() - 149));
  EXPECT_EQ(result["key_path"], tool.key_path(nlohmann::json{{"command", long_command}}.dump(), false));
  const auto copy = tool.clone_box();
  EXPECT_EQ(copy->definition(), def);
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin

namespace libdrov::llm::tools::builtin {
namespace {

TEST(CoreBash, CommandThatKillsItsShellReturnsAndTheNextGetsANewOne) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  const auto killed = run_command(tool, "kill -9 $$", "suicide");
  EXPECT_EQ(killed["executed"], true);
  // The command never finished: the shell's end by SIGKILL is its status, not a success.
  EXPECT_EQ(killed["success"], false);
  EXPECT_EQ(killed["data"]["exit_code"], 137);
  EXPECT_EQ(killed["stdout"], "\nExit code 137");
  EXPECT_EQ(run_command(tool, "echo ok", "suicide")["stdout"], "ok\n");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin

namespace libdrov::llm::tools::builtin {
namespace {

TEST(CoreBash, UnrestrictedCallSkipsTheBannedList) {
  CoreBashTool tool("core_bash", "d", default_lists(), quick_limits());
  llm::tools::WorkspaceUnrestrictedScope scope(true);
  const auto result = run_command(tool, "wget --version >/dev/null 2>&1; echo ran", "unrestricted");
  EXPECT_EQ(result["stdout"], "ran\n");
  EXPECT_EQ(result["executed"], true);
}

TEST(ShellRegistry, EleventhSessionAddsAShellWhenNoneIsIdle) {
  // A registry of its own: the shared one holds the shells of earlier tests in this process,
  // which the cap on shells would close to make room.
  ShellRegistry registry;
  const std::size_t before = registry.size();
  std::vector<std::shared_ptr<PersistentShell>> shells;
  for (int k = 0; k < 11; ++k) {
    auto shell = registry.acquire("eleven-" + std::to_string(k), "");
    ASSERT_TRUE(shell.has_value());
    shells.push_back(*shell);
  }
  EXPECT_EQ(registry.size(), before + 11);
  auto again = registry.acquire("eleven-3", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, shells[3]);
}

// True once the process has ended and been reaped.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A shell of `registry` that a caller holds while its command waits on a FIFO, as a long command
// holds its shell, until release(). A test that ends early stops the command on its way out.
class HeldShell {
 public:
  HeldShell(ShellRegistry& registry, const std::string& key)
      : fifo_((std::filesystem::current_path() / (key + "-release")).string()) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    auto acquired = registry.acquire(key, "");
    if (!acquired) {
      ADD_FAILURE() << acquired.error().message;
      return;
    }
    shell_ = std::move(*acquired);
    pid_ = shell_->pid();
    ShellLimits limits;
    limits.silence_limit = std::chrono::minutes(5);
    running_ = std::jthread([this, limits](std::stop_token stop) {
      ran_ = shell_->exec("cat '" + fifo_ + "'", std::nullopt, limits, stop);
    });
  }

  bool started() const { return shell_ != nullptr; }
  pid_t pid() const { return pid_; }
  PersistentShell& shell() const { return *shell_; }

  // Ends the command, checks that it ran to its end with its output, and lets go of the shell.
  void release() {
    {
      std::ofstream release(fifo_);
      release << "released\n";
    }
    running_.join();
    shell_.reset();
    ASSERT_TRUE(ran_.has_value()) << ran_.error().message;
    ASSERT_TRUE(ran_->has_value());
    EXPECT_EQ((*ran_)->stdout_text, "released\n");
    EXPECT_FALSE((*ran_)->interrupted);
  }

 private:
  std::string fifo_;
  std::shared_ptr<PersistentShell> shell_;
  pid_t pid_ = -1;
  base::Result<std::optional<ShellExecResult>> ran_ = std::optional<ShellExecResult>{};
  std::jthread running_;  // last, so that it is stopped and joined before the rest goes
};

TEST(ShellRegistry, NewSessionsPastTheCapCloseTheLeastRecentlyUsedIdleShell) {
  ShellRegistry registry;
  constexpr std::size_t kCap = ShellRegistry::kMaxShells;
  // One shell runs a command all along, until the end of the test.
  HeldShell busy(registry, "cap-busy");
  ASSERT_TRUE(busy.started());
  const pid_t busy_pid = busy.pid();

  std::vector<pid_t> pids;  // of "cap-0", "cap-1", ...
  const auto open_session = [&](std::size_t k) {
    auto shell = registry.acquire("cap-" + std::to_string(k), "");
    ASSERT_TRUE(shell.has_value()) << k << ": " << shell.error().message;
    if (k == pids.size()) pids.push_back((*shell)->pid());
    EXPECT_EQ((*shell)->pid(), pids[k]) << k;
  };
  for (std::size_t k = 0; k + 1 < kCap; ++k) open_session(k);
  EXPECT_EQ(registry.size(), kCap);
  open_session(0);  // used again: "cap-1" is now the least recently used
  std::vector<std::size_t> closed;
  for (std::size_t k = kCap - 1; k < kCap + 5; ++k) {
    open_session(k);
    ASSERT_LE(registry.size(), kCap) << k;
    std::size_t live = 0;
    for (pid_t pid : pids) live += !gone(pid);
    EXPECT_LE(live + !gone(busy_pid), kCap) << k;
  }
  for (std::size_t k = 0; k < pids.size(); ++k)
    if (gone(pids[k])) closed.push_back(k);
  EXPECT_EQ(closed, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(busy.shell().alive());
  EXPECT_FALSE(gone(busy_pid));
  busy.release();
}

TEST(ShellRegistry, ANewSessionFailsWhenEveryShellIsInUse) {
  ShellRegistry registry;
  std::vector<std::shared_ptr<PersistentShell>> held;
  for (std::size_t k = 0; k < ShellRegistry::kMaxShells; ++k) {
    auto shell = registry.acquire("held-" + std::to_string(k), "");
    ASSERT_TRUE(shell.has_value());
    held.push_back(*shell);
  }
  const auto refused = registry.acquire("held-extra", "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "Too many bash sessions: all 32 shells are busy. Wait for a command to finish or reuse a "
            "session_id.");
  EXPECT_EQ(registry.size(), ShellRegistry::kMaxShells);
  for (const auto& shell : held) EXPECT_TRUE(shell->alive());
  // A session that has a shell keeps getting it.
  auto again = registry.acquire("held-7", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, held[7]);
  // Once a caller lets go of its shell, that one makes room.
  const pid_t released = held[20]->pid();
  held[20].reset();
  auto extra = registry.acquire("held-extra", "");
  ASSERT_TRUE(extra.has_value()) << extra.error().message;
  EXPECT_TRUE(gone(released));
  EXPECT_EQ(registry.size(), ShellRegistry::kMaxShells);
}

// Idleness counts from when the last caller let go of a shell: one whose command runs longer
// than the idle limit keeps its place, and its session's next call gets the same shell.
TEST(ShellRegistry, IdleShellsAreClosedButNotOneACallerHolds) {
  base::runtime::VirtualClock clock;
  ShellRegistry registry(clock);
  HeldShell busy(registry, "idle-busy");
  ASSERT_TRUE(busy.started());
  const pid_t busy_pid = busy.pid();

  // Nine idle shells make ten; once the idle limit has passed, the next session closes those nine.
  std::vector<pid_t> idle;
  const auto open_session = [&](const std::string& key) {
    auto shell = registry.acquire(key, "");
    ASSERT_TRUE(shell.has_value()) << key << ": " << shell.error().message;
    idle.push_back((*shell)->pid());
  };
  for (std::size_t k = 0; k + 1 < ShellRegistry::kEvictionThreshold; ++k)
    open_session("idle-" + std::to_string(k));
  ASSERT_EQ(registry.size(), ShellRegistry::kEvictionThreshold);
  clock.advance(ShellRegistry::kIdleLimit);
  open_session("idle-next-0");
  EXPECT_EQ(registry.size(), 2u);
  for (std::size_t k = 0; k + 1 < ShellRegistry::kEvictionThreshold; ++k) EXPECT_TRUE(gone(idle[k])) << k;
  EXPECT_FALSE(gone(busy_pid));
  busy.release();

  // Let go just now, so not idle yet when the limit since its acquire has long passed.
  for (std::size_t k = 1; k + 1 < ShellRegistry::kEvictionThreshold; ++k)
    open_session("idle-next-" + std::to_string(k));
  ASSERT_EQ(registry.size(), ShellRegistry::kEvictionThreshold);
  clock.advance(ShellRegistry::kIdleLimit - std::chrono::seconds(1));
  open_session("idle-last");
  EXPECT_EQ(registry.size(), ShellRegistry::kEvictionThreshold + 1);
  auto again = registry.acquire("idle-busy", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->pid(), busy_pid);
  again->reset();

  // Once it has been idle for the limit, it goes like any other.
  clock.advance(ShellRegistry::kIdleLimit);
  open_session("idle-after");
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_TRUE(gone(busy_pid));
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
