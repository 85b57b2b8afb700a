// The client and the manager against the scripted server of tests/support/lsp_stub_server.mjs,
// which logs every message it receives.
#include "lsp/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/url/percent_encoding.h"
#include "lsp/lsp_manager.h"
#include "support/mcp_servers.h"

namespace libdrov::lsp {
namespace {

namespace fs = std::filesystem;
using config::sections::LspConfig;
using config::sections::ServerConfig;

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<nlohmann::json> logged(const fs::path& log) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<nlohmann::json> with_method(const std::vector<nlohmann::json>& messages,
                                        std::string_view method) {
  std::vector<nlohmann::json> out;
  for (const auto& m : messages) {
    if (m.value("method", "") == method) out.push_back(m);
  }
  return out;
}

ServerConfig stub(std::string name, std::string mode, const fs::path& log,
                  std::vector<std::string> extensions = {"stub"}) {
  return ServerConfig{std::move(name),
                      "node",
                      {test::mcp_support_file("lsp_stub_server.mjs"), std::move(mode), log.string()},
                      std::move(extensions),
                      {}};
}

LspConfig config_of(std::vector<ServerConfig> servers, std::uint64_t timeout_ms = 10000) {
  return LspConfig{true, timeout_ms, std::move(servers)};
}

bool is_child(pid_t pid) {
  for (const auto& child : test::child_processes()) {
    if (child.pid == pid) return true;
  }
  return false;
}

FormattedDiagnostic finding(std::string severity, const fs::path& file, std::uint32_t line,
                            std::uint32_t column, std::string word) {
  std::string code = word;
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return FormattedDiagnostic{std::move(severity), file.string(), line, column, word + " found", "stub", code};
}

// Whatever the server sends around its diagnostics (its own requests with text and number ids, a
// body that is no JSON, a publication without uri, the URI escaped its own way), the report of
// the shown text comes back, for a path with a blank, "+" and "@"; a second look sends the new
// text as a change, never a second open; release shuts the server down and reaps it.
TEST(LspClientStub, ReportsEachShownTextAndShutsDownOnRelease) {
  for (const std::string mode : {"diagnose", "unversioned"}) {
    SCOPED_TRACE(mode);
    const fs::path dir = fs::current_path() / ("stub " + mode);
    const fs::path log = dir / "server.log";
    const fs::path file = dir / "a+b@c d.stub";
    put(file, "fine\nan ERROR here\n  HINT\n");
    auto manager = LspManager::start(config_of({stub("stubby", mode, log)}), dir.string());
    ASSERT_EQ(manager->clients().size(), 1u);
    const pid_t pid = manager->clients().at("stubby")->pid();

    const auto first = manager->get_diagnostics(file.string());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first,
              (DiagnosticsReport{
                  {finding("Error", file, 2, 4, "ERROR"), finding("Hint", file, 3, 3, "HINT")}, 1, 0, 1, 0}));

    put(file, "ERROR\n");
    EXPECT_EQ(manager->get_diagnostics(file.string()),
              (DiagnosticsReport{{finding("Error", file, 1, 1, "ERROR")}, 1, 0, 0, 0}));
    EXPECT_EQ(manager->get_all_diagnostics(),
              (DiagnosticsReport{{finding("Error", file, 1, 1, "ERROR")}, 1, 0, 0, 0}));
    put(file, "clean\n");
    EXPECT_EQ(manager->get_diagnostics(file.string()), std::nullopt);  // an empty list is no report

    manager.reset();
    EXPECT_FALSE(is_child(pid));
    const auto messages = logged(log);
    ASSERT_FALSE(messages.empty());
    const nlohmann::json& init = messages[0];
    EXPECT_EQ(init["method"], "initialize");
    EXPECT_EQ(init["id"], 1);
    EXPECT_TRUE(init["params"]["processId"].is_number_integer());
    EXPECT_EQ(init["params"]["rootUri"], base::url::file_uri(dir.string()));
    EXPECT_EQ(init["params"]["capabilities"]["textDocument"]["publishDiagnostics"]["relatedInformation"],
              true);
    EXPECT_EQ(messages[1],
              (nlohmann::json{
                  {"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", nlohmann::json::object()}}));

    const auto opens = with_method(messages, "textDocument/didOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["params"]["textDocument"],
              (nlohmann::json{{"uri", base::url::file_uri(file.string())},
                              {"languageId", "stubby"},
                              {"version", 1},
                              {"text", "fine\nan ERROR here\n  HINT\n"}}));
    const auto changes = with_method(messages, "textDocument/didChange");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0]["params"]["textDocument"]["version"], 2);
    EXPECT_EQ(changes[1]["params"]["textDocument"]["version"], 3);
    EXPECT_EQ(changes[1]["params"]["contentChanges"], nlohmann::json::parse(R"([{"text":"clean\n"}])"));

    // Every request of the server was answered, once per shown text.
    int configuration_answers = 0, refusals = 0;
    for (const auto& m : messages) {
      if (m.value("id", nlohmann::json()) == "cfg-1" && m.contains("result")) {
        EXPECT_EQ(m["result"], nlohmann::json::parse("[null,null]"));
        ++configuration_answers;
      }
      if (m.value("id", nlohmann::json()) == 7 && m.contains("error")) {
        EXPECT_EQ(m["error"]["code"], -32601);
        ++refusals;
      }
    }
    EXPECT_EQ(configuration_answers, 3);
    EXPECT_EQ(refusals, 3);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2]["method"], "shutdown");
    EXPECT_EQ(messages.back()["method"], "exit");
  }
}

// A server that stops reading while a large text is written to it makes the write give up
// part-way; once it reads again it gets the rest of that frame before anything else, so the
// messages after it arrive whole and are answered.
TEST(LspClientStub, AFrameCutShortByTheTimeLimitIsFinishedBeforeTheNext) {
  const fs::path dir = fs::current_path() / "stall";
  const fs::path log = dir / "server.log";
  const fs::path big = dir / "big.stub";
  const fs::path small = dir / "small.stub";
  put(big, "ERROR\n" + std::string(std::size_t{4} << 20, 'x') + "\n");
  put(small, "an ERROR\n");
  auto manager = LspManager::start(config_of({stub("stubby", "stall", log)}, 3000), dir.string());
  ASSERT_EQ(manager->clients().size(), 1u);
  EXPECT_EQ(manager->get_diagnostics(big.string()), std::nullopt);

  put(fs::path(log.string() + ".go"), "");
  EXPECT_EQ(manager->get_diagnostics(small.string()),
            (DiagnosticsReport{{finding("Error", small, 1, 4, "ERROR")}, 1, 0, 0, 0}));
}

TEST(LspClientStub, StartFailuresAreValues) {
  const fs::path log = fs::current_path() / "failures.log";
  struct Row {
    const char* name;
    ServerConfig server;
    std::uint64_t timeout_ms;
    std::string expected;  // the whole text, or its start when it ends in "*"
  };
  const Row rows[] = {
      {"no such program", ServerConfig{"x", "/nonexistent/lsp-server", {}, {"stub"}, {}}, 10000,
       "Failed to spawn LSP server: *"},
      {"error answer", stub("x", "init-error", log), 10000,
       R"(Initialize failed: Some(ResponseError { code: -32600, message: "bad \"init\"" }))"},
      {"silent server", stub("x", "silent", log), 300, "Request timeout"},
      {"server gone at once", stub("x", "exit-at-once", log), 10000, "channel closed"},
  };
  for (const Row& row : rows) {
    auto client = LspClient::start(ClientOptions{row.server.name, row.server.command, row.server.args,
                                                 std::nullopt, std::chrono::milliseconds(row.timeout_ms)});
    ASSERT_FALSE(client.has_value()) << row.name;
    if (row.expected.ends_with('*')) {
      EXPECT_TRUE(client.error().message.starts_with(row.expected.substr(0, row.expected.size() - 1)))
          << row.name << ": " << client.error().message;
    } else {
      EXPECT_EQ(client.error().message, row.expected) << row.name;
    }
  }
  // No root: no rootUri.
  const auto silent = logged(log);
  ASSERT_FALSE(silent.empty());
  EXPECT_FALSE(silent.back()["params"].contains("rootUri"));
}

// The manager skips servers that fail, keeps the later of two servers with one name (the earlier
// one is shut down), and shows a file only to servers listing its extension exactly.
TEST(LspManagerStub, StartsWhatItCanAndAsksByExtension) {
  const fs::path dir = fs::current_path() / "manager";
  const fs::path first = dir / "first.log", second = dir / "second.log", bad = dir / "bad.log";
  fs::create_directories(dir);
  auto manager =
      LspManager::start(config_of({stub("dup", "diagnose", first), stub("broken", "init-error", bad),
                                   stub("dup", "diagnose", second, {"stub", ""})}),
                        dir.string());
  ASSERT_EQ(manager->clients().size(), 1u);
  EXPECT_EQ(manager->clients().begin()->first, "dup");
  EXPECT_EQ(with_method(logged(first), "exit").size(), 1u);

  for (const char* name : {"upper.STUB", "other.rs", ".stub"}) put(dir / name, "ERROR\n");
  put(dir / "bare", "ERROR\n");
  EXPECT_EQ(manager->get_diagnostics((dir / "upper.STUB").string()), std::nullopt);
  EXPECT_EQ(manager->get_diagnostics((dir / "other.rs").string()), std::nullopt);
  // A name that starts with its only dot has no extension; the empty entry takes it.
  EXPECT_TRUE(manager->get_diagnostics((dir / ".stub").string()).has_value());
  EXPECT_TRUE(manager->get_diagnostics((dir / "bare").string()).has_value());
  EXPECT_EQ(with_method(logged(second), "textDocument/didOpen").size(), 2u);
  // A file that cannot be read is not shown.
  EXPECT_EQ(manager->get_diagnostics((dir / "missing.stub").string()), std::nullopt);
  EXPECT_EQ(with_method(logged(second), "textDocument/didOpen").size(), 2u);
}

// A FIFO that has the extension is never opened: opening it would wait for a writer that may
// never come. The writer here opens it only once someone reads it, and is let go after the look.
TEST(LspManagerStub, AFifoIsNotOpened) {
  const fs::path dir = fs::current_path() / "fifo";
  const fs::path log = dir / "server.log";
  const fs::path fifo = dir / "pipe.stub";
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto manager = LspManager::start(config_of({stub("stubby", "diagnose", log)}), dir.string());
  ASSERT_EQ(manager->clients().size(), 1u);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "ERROR\n", 6);
    ::close(fd);
  });
  const auto report = manager->get_diagnostics(fifo.string());
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  EXPECT_EQ(report, std::nullopt);
  EXPECT_TRUE(with_method(logged(log), "textDocument/didOpen").empty());
}

TEST(PathExtension, IsTheTextAfterTheLastDotOfTheName) {
  const std::pair<std::string, std::string> rows[] = {
      {"/p/a.rs", "rs"}, {"/p/a.tar.gz", "gz"}, {"/p/.rs", ""},    {"/p.d/a", ""},
      {"a.", ""},        {"/p/a.RS", "RS"},     {"/p/a.\xff", ""}, {"rel/x.py", "py"},
  };
  for (const auto& [path, extension] : rows) EXPECT_EQ(path_extension(path), extension) << path;
}

}  // namespace
}  // namespace libdrov::lsp
