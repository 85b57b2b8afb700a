/*
 * Checks the packet log from its parts up to the files on disk. The pure helpers come first:
 * timestamps, secret names, redaction by name and masking of known key values. Then whole requests
 * run against a loopback server, and the written lines, file modes and masked keys are compared
 * with what is expected. Log level and clock are process-wide and have to be set before a request
 * and put back after it. Rolling is tested in a child process with its own home directory and size
 * limit.
 */
#include "llm/models/provider_logging.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "llm/models/provider_resolve.h"
#include "support/log_child.h"
#include "support/loopback_server.h"

namespace libdrov::llm::models {
namespace {

using std::chrono::system_clock;
using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

// Reads the whole file as text; one that cannot be opened comes back empty, so callers that look
// for something absent need a second check that something was written.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PacketLog, TimestampsShowOnlyTheDigitsTheyNeed) {
  const system_clock::time_point base = system_clock::from_time_t(1798376947);  // 2026-12-27T13:09:07Z
  struct Case {
    std::chrono::nanoseconds offset;
    std::string expected;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing, and is padded on
  // the left: 7 ms is .007 and 1 ns is .000000001.
  const std::vector<Case> cases = {
      {std::chrono::nanoseconds(0), "2026-12-27T13:09:07+00:00"},
      {std::chrono::milliseconds(500), "2026-12-27T13:09:07.500+00:00"},
      {std::chrono::milliseconds(7), "2026-12-27T13:09:07.007+00:00"},
      {std::chrono::microseconds(123456), "2026-12-27T13:09:07.123456+00:00"},
      {std::chrono::nanoseconds(123456789), "2026-12-27T13:09:07.123456789+00:00"},
      {std::chrono::nanoseconds(1), "2026-12-27T13:09:07.000000001+00:00"},
  };
  for (const auto& c : cases) {
    // The cast is needed because the clock's own duration may be coarser than nanoseconds, and
    // chrono does not narrow implicitly.
    EXPECT_EQ(format_packet_timestamp(base + std::chrono::duration_cast<system_clock::duration>(c.offset)),
              c.expected);
  }
}

TEST(PacketLog, SecretKeysAndQueryPieces) {
  // Names match without regard to case and anywhere inside the key, which is why plain counters
  // such as max_tokens count as secret too.
  for (const std::string key : {"Authorization", "X-Api-Key", "Set-Cookie", "client_secret", "apiKey",
                                "myPassword", "max_tokens", "prompt_tokens_details", "API_KEY"}) {
    EXPECT_TRUE(is_packet_secret_key(key)) << key;
  }
  for (const std::string key : {"tok", "auth", "pass", "content", "", "\xc4\xb0token"}) {
    // The expected result is worked out from the key: fragments such as "tok" and the empty key do
    // not match, while the last one does, since a two-byte character before "token" must not hide
    // it.
    EXPECT_EQ(is_packet_secret_key(key), key.find("token") != std::string::npos) << key;
  }
  struct Case {
    std::string piece;
    std::string expected;
  };
  // A piece is split at its first equals sign, so "secret=a=b" loses all of "a=b". A bare "Token"
  // gains "=***", and "key" alone is not a secret name.
  const std::vector<Case> pieces = {
      {"api_key=abc", "api_key=***"}, {"key=abc", "key=abc"},
      {"Token", "Token=***"},         {"q=a=b", "q=a=b"},
      {"secret=a=b", "secret=***"},   {"", ""},
  };
  for (const auto& c : pieces) EXPECT_EQ(mask_sensitive_pair(c.piece), c.expected) << c.piece;
}

TEST(PacketLog, RedactionKeepsShapesAndMasksTexts) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  // A secret member becomes "***" whatever its type, so nothing below it is visited: cached_tokens
  // vanishes with its parent. In texts only the part after the first question mark is split at
  // ampersands. Empty pieces survive, so "&&" and a trailing "&" stay, and a text without a
  // question mark is left alone. In "a?b=1?c&password=p?q" the pieces are "b=1?c" and
  // "password=p?q".
  const std::vector<Case> cases = {
      {"secret members replaced whole",
       R"({"Authorization":"Bearer x","nested":{"x-api-key":[1,2],"ok":true},"cookie":{"a":1}})",
       R"({"Authorization":"***","cookie":"***","nested":{"ok":true,"x-api-key":"***"}})"},
      {"usage figures are token counts",
       R"({"usage":{"prompt_tokens":3,"completion_tokens":1,"prompt_tokens_details":{"cached_tokens":0}}})",
       R"({"usage":{"completion_tokens":"***","prompt_tokens":"***","prompt_tokens_details":"***"}})"},
      {"query pieces", R"(["https://h/p?api_key=k&&x=1&token&", "no query token=1"])",
       R"(["https://h/p?api_key=***&&x=1&token=***&","no query token=1"])"},
      {"only the first mark splits", R"("a?b=1?c&password=p?q")", R"("a?b=1?c&password=***")"},
      {"plain values", R"([null,true,1.5,-2,{},[]])", R"([null,true,1.5,-2,{},[]])"},
  };
  for (const auto& c : cases) {
    auto input = base::json::parse(c.input);
    ASSERT_TRUE(input) << c.name;
    EXPECT_EQ(base::json::write(redact_packet_payload(*input)), c.expected) << c.name;
  }
}

TEST(PacketLog, SecretValuesAreMaskedInTextsAndKeys) {
  // Masking here goes by value, not by name, and also finds a key in the middle of a longer text.
  // "short" is listed as a secret but must be passed over, or ordinary words such as "short
  // circuit" would be damaged.
  const std::vector<std::string> secrets = {"sk-first-0123456789", "short"};
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"texts at any depth", R"({"a":["env: KEY=sk-first-0123456789\n",{"b":"sk-first-0123456789"}]})",
       R"({"a":["env: KEY=***\n",{"b":"***"}]})"},
      {"object keys", R"({"sk-first-0123456789":1,"x":"y"})", R"({"***":1,"x":"y"})"},
      {"a short value is no secret", R"(["short circuit"])", R"(["short circuit"])"},
      {"other values", R"([1,true,null])", R"([1,true,null])"},
  };
  for (const auto& c : cases) {
    auto input = base::json::parse(c.input);
    ASSERT_TRUE(input) << c.name;
    EXPECT_EQ(base::json::write(mask_packet_secrets(*input, secrets)), c.expected) << c.name;
  }
}

system_clock::time_point ticking_clock() {
  // The count lives as long as the process, so times start at the base only for the first user:
  // 07, 07.5, 08 and so on. A second test with this clock would see shifted times and miss its
  // fixture.
  static int calls = 0;
  // Half a second apart, so the lines show both the plain and the fractional form.
  return system_clock::from_time_t(1798376947) + std::chrono::milliseconds(500) * calls++;
}

// Level and clock are global to the process. Teardown resets both even when a test stops at a
// failed assertion, so neither Debug logging nor the ticking clock leaks into later tests.
class PacketLogFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
  void SetUp() override { previous_ = logging::detail::max_level.load(); }
  void TearDown() override {
    logging::detail::max_level.store(previous_);
    set_packet_log_clock(nullptr);
  }
  static std::filesystem::path packet_file(const std::string& id) {
    return *base::ensure_log_dir() / ("drovane-packet-" + id + ".jsonl");
  }
  int previous_ = 0;
};

// Everything but the base URL is fixed, so that repeated runs build the same request for the
// fixture comparison.
ProviderHandle openai_handle(const std::string& base_url) {
  ProviderClientValues v;
  v.provider_id = "openai";
  v.provider_protocol = "OpenAI";
  v.base_url = base_url;
  v.api_key = "sk-secret";
  v.model = "gpt-test";
  v.sampling.temperature = 0.5;
  v.sampling.top_p = 1;
  v.system_prompt = "Be brief.";
  v.output_max_tokens = 100;
  return create_provider_client(v);
}

void run_one_request(const ProviderHandle& handle) {
  // The history covers three roles, a URL with a secret in its query, and a tool result tied to
  // its call by the id "c1".
  std::vector<OpenAiMessage> history = {
      {OpenAiRole::User, "Fetch https://h.test/x?api_key=k&page=2", {}, {}, {}},
      {OpenAiRole::Assistant,
       "",
       "think",
       std::vector<OpenAiToolCall>{{"c1", "web_fetch", {{"url", "u"}}}},
       {}},
      {OpenAiRole::Tool, "done", {}, {}, "c1"},
  };
  const std::vector<nlohmann::json> tools = {
      {{"type", "function"}, {"function", {{"name", "web_fetch"}, {"parameters", {{"type", "object"}}}}}}};
  auto stream = handle.stream_chat(history, tools);
  // A failed assertion here leaves only this helper; the calling test goes on to its own checks.
  ASSERT_TRUE(stream) << stream.error().chain();
  std::vector<bool> ok;
  while (auto item = (*stream)->next({})) ok.push_back(item->has_value());
  // Two good items, then a failure: the stream ends before a finish reason was seen, and that is
  // reported as an error, not as a normal end.
  EXPECT_EQ(ok, (std::vector<bool>{true, true, false}));
}

// The first event carries text with a null finish reason, the second only usage with no choices.
// The chunked body is then closed properly, so the cut lies in the event stream and not in the
// transport.
test::Script two_events_then_cut() {
  return test::each_request([](const RecordedRequest&, Connection& connection) {
    connection.begin_event_stream();
    connection.write_event(
        R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"gpt-test","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})");
    connection.write_event(
        R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"gpt-test","choices":[],"usage":{"prompt_tokens":5,"completion_tokens":1,"total_tokens":6}})");
    connection.end_chunked();
  });
}

TEST_F(PacketLogFile, OneRequestsLinesMatchTheFixture) {
  LoopbackServer server(two_events_then_cut());
  const auto path = packet_file("openai");
  // The comparison is of the whole file, so it must start out absent, and level and clock must be
  // set before the request writes its first line.
  std::filesystem::remove(path);
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  set_packet_log_clock(&ticking_clock);
  run_one_request(openai_handle(server.url("/v1")));

  EXPECT_EQ(read_file(path), read_file(std::string(DROVANE_FIXTURES_DIR) + "/llm/packet_log_openai.jsonl"));
  struct stat file {};
  struct stat dir {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &dir), 0);
  // The mask drops the file-type bits and leaves the permissions: read and write for the owner on
  // the file, full access for the owner on the directory, nothing for others.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

// Every configured key, not only the one of the handle in use, is masked wherever it appears.
TEST_F(PacketLogFile, ConfiguredKeysAreMaskedWhereverTheyAppear) {
  const std::string used = "sk-used-key-0123456789";
  const std::string other = "sk-other-key-9876543210";
  config::RuntimeProviderConfigPartial in_use;
  in_use.provider_id = "openrouter";
  in_use.provider_protocol = "OpenAICompatible";
  in_use.model_name = "m";
  in_use.api_key = used;
  config::RuntimeProviderConfigPartial unused = in_use;
  unused.provider_id = "deepseek";
  // The key is configured with blanks and a newline around it but logged without them below, so
  // masking has to work on the trimmed value.
  unused.api_key = "  " + other + "\n";
  ProviderHandleCache cache;
  // Only openrouter is asked for, yet this call is the one place where the test hands over both
  // keys. Without it the masker would not know them.
  ASSERT_TRUE(resolve_provider(cache, "openrouter", "m", {in_use, unused}, std::nullopt));

  const auto path = packet_file("claude");
  std::filesystem::remove(path);
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  // Logged under a third provider, one that neither key was configured for. The raw event below
  // uses one key as an object key and puts the other inside a text.
  log_provider_error(ProviderVariant::Claude, "chat", "OPENROUTER_KEY=" + used + " DEEPSEEK_KEY=" + other);
  log_raw_json_event(ProviderVariant::Claude, {{used, {{"text", "<" + other + ">"}}}});
  const std::string written = read_file(path);
  EXPECT_EQ(written.find(used), std::string::npos) << written;
  EXPECT_EQ(written.find(other), std::string::npos) << written;
  // The two searches above would also succeed on an empty file; these positive ones prove that the
  // records were written.
  EXPECT_NE(written.find(R"("message":"OPENROUTER_KEY=*** DEEPSEEK_KEY=***")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("payload":{"***":{"text":"<***>"}})"), std::string::npos) << written;
  // NothingIsWrittenAtInfo expects this file to be absent and does not delete it itself.
  std::filesystem::remove(path);
}

TEST_F(PacketLogFile, NothingIsWrittenAtInfo) {
  LoopbackServer server(two_events_then_cut());
  const auto path = packet_file("openai");
  std::filesystem::remove(path);
  logging::detail::max_level.store(static_cast<int>(logging::Level::Info));
  // A complete request with a failing end is run, so the request, response and error paths all
  // have to stay silent.
  run_one_request(openai_handle(server.url("/v1")));
  log_provider_error(ProviderVariant::Claude, "chat", "x");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(packet_file("claude")));
}

TEST(PacketLogRoll, TheFileRollsIntoAFixedArchiveWindowLikeTheOtherLogs) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / "drovane-packet-roll";
  fs::remove_all(home);
  // At most three records a file, in five archives and one live file, keeps 18 of the 40, so the
  // oldest are sure to be pushed out.
  constexpr std::uint64_t kLimit = 300;  // two to three records
  constexpr int kRecords = 40;
  const auto child = testing::run_with_sdk_log(home,
                                               [] {
                                                 // Numbers are padded to two digits, which keeps the
                                                 // messages equally long and the record sizes even.
                                                 for (int n = 1; n <= kRecords; ++n)
                                                   log_provider_error(ProviderVariant::Claude, "chat",
                                                                      fmt::format("m{:02}", n));
                                                 return 0;
                                               },
                                               {.roll_bytes = kLimit});
  ASSERT_EQ(child.exit_status, 0);
  const fs::path dir = home / "Library/Logs/drovane/logs";
  std::set<std::string> archived;
  for (const auto& entry : fs::directory_iterator(dir / "archive")) {
    // Other logs may roll into the same directory, so only packet files are collected.
    if (entry.path().filename().string().starts_with("drovane-packet-"))
      archived.insert(entry.path().filename());
  }
  EXPECT_EQ(archived, (std::set<std::string>{"drovane-packet-claude.1.jsonl", "drovane-packet-claude.2.jsonl",
                                             "drovane-packet-claude.3.jsonl", "drovane-packet-claude.4.jsonl",
                                             "drovane-packet-claude.5.jsonl"}));
  // Oldest archive first, then the live file: whole records, consecutive, ending with the last;
  // the oldest ones are gone. Each archive rolled as soon as it passed the limit.
  std::vector<fs::path> files;
  // Archive 5 is the oldest and 1 the newest; counting down puts the records back in the order
  // they were written.
  for (int n = 5; n >= 1; --n)
    files.push_back(dir / "archive" / fmt::format("drovane-packet-claude.{}.jsonl", n));
  files.push_back(dir / "drovane-packet-claude.jsonl");
  std::vector<int> numbers;
  for (const auto& file : files) {
    const std::string text = read_file(file);
    const bool archive = file != files.back();
    if (archive) {
      EXPECT_GT(text.size(), kLimit) << file;
    }
    std::istringstream lines(text);
    std::size_t last_line = 0;
    for (std::string line; std::getline(lines, line);) {
      auto record = base::json::parse(line);
      ASSERT_TRUE(record) << line;
      numbers.push_back(std::stoi((*record)["payload"]["message"].get<std::string>().substr(1)));
      // The extra one is the newline that getline removes, so this is the last record's true size
      // in the file.
      last_line = line.size() + 1;
    }
    if (archive) {
      // Without its last record the archive was still within the limit, so that record caused the
      // roll. With records of 120 bytes, 240 is within 300 and 360 is not; taking the last one off
      // gives 240 again.
      EXPECT_LE(text.size() - last_line, kLimit) << file;
    }
  }
  // Stops here when nothing was read, because front and back of an empty vector are undefined.
  ASSERT_FALSE(numbers.empty());
  EXPECT_GT(numbers.front(), 1);
  EXPECT_EQ(numbers.back(), kRecords);
  // Steps of exactly one across file borders show that no record was lost, repeated or split by a
  // roll.
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

}  // namespace
}  // namespace libdrov::llm::models
