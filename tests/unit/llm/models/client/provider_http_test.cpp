#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/client.h"
#include "llm/models/provider_resolve.h"
#include "support/chat_fixtures.h"
#include "support/loopback_server.h"

namespace libdrov::llm::models::client {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

class ErrorBodies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

// The innermost failure: the client's own text, under what the handle adds around it.
std::string innermost(const base::Error& error) {
  const base::Error* e = &error;
  while (e->cause) e = e->cause.get();
  return e->message;
}

// The clients, each with the prefix of its failure texts for a 403 answer, when it calls and
// when it streams.
struct Client {
  std::string id;
  std::string protocol;
  std::string model;
  std::string chat_prefix;
  std::string stream_prefix;
};
const std::vector<Client> kClients = {
    {"openai", "OpenAI", "gpt-test",
     "OpenAI chat error 403 Forbidden: ", "OpenAI stream error 403 Forbidden: "},
    {"gemini", "Gemini", "gemini-test",
     "Gemini API error 403 Forbidden: ", "Gemini API error 403 Forbidden: "},
    {"ollama", "", "llama-test", "Ollama error 403 Forbidden: ", "Ollama error 403 Forbidden: "},
    {"anthropic", "", "claude-test",
     "Anthropic compatible error 403 Forbidden: ", "Anthropic compatible stream error 403 Forbidden: "},
};

// The text of an error answer reaches the user and callers that classify failures by it: every
// client reads it in the character set its Content-Type names, whether it calls or streams.
TEST_F(ErrorBodies, EachClientReadsTheBodyInTheCharsetItsContentTypeNames) {
  struct Body {
    std::string name;
    std::string content_type;
    std::string bytes;
    std::string text;
  };
  const std::vector<Body> bodies = {
      {"no charset", "text/plain", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"iso-8859-1, read as windows-1252", "text/plain; charset=ISO-8859-1", "caf\xE9 \x80 5",
       "caf\xC3\xA9 \xE2\x82\xAC 5"},
      {"utf-16le, a character past the first plane", "text/plain; charset=utf-16le",
       std::string("\xA1\0h\0i\0 \0\x3D\xD8\x00\xDE", 12), "\xC2\xA1hi \xF0\x9F\x98\x80"},
      {"utf-16 with a big-endian byte-order mark", "text/plain; charset=\"UTF-16\"",
       std::string("\xFE\xFF\0n\0o\0 \x26\x14", 10), "no \xE2\x98\x94"},
      {"shift_jis", "text/plain; charset=Shift_JIS", "\x82\xA0\x82\xA2", "\xE3\x81\x82\xE3\x81\x84"},
  };
  for (const Client& client : kClients) {
    for (const Body& body : bodies) {
      LoopbackServer server(test::each_request([&](const RecordedRequest&, Connection& connection) {
        connection.respond(403, {{"Content-Type", body.content_type}}, body.bytes);
      }));
      const ProviderHandle handle =
          test::provider_handle_for(client.id, client.protocol, server.url(""), client.model);
      const std::string row = client.id + ", " + body.name;
      auto answer = handle.chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
      ASSERT_FALSE(answer) << row;
      EXPECT_EQ(innermost(answer.error()), client.chat_prefix + body.text) << row;
      auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
      ASSERT_FALSE(stream) << row;
      EXPECT_EQ(innermost(stream.error()), client.stream_prefix + body.text) << row;
    }
  }
}

// An error answer may be far longer than any message: every client keeps at most
// kErrorBodyLimit bytes of it, whether it calls or streams.
TEST_F(ErrorBodies, EachClientKeepsAtMostTheErrorBodyLimit) {
  const std::string body(3 * base::http::kErrorBodyLimit, 'x');
  const std::string kept(base::http::kErrorBodyLimit, 'x');
  for (const Client& client : kClients) {
    LoopbackServer server(test::each_request([&](const RecordedRequest&, Connection& connection) {
      connection.respond(403, {{"Content-Type", "text/plain"}}, body);
    }));
    const ProviderHandle handle =
        test::provider_handle_for(client.id, client.protocol, server.url(""), client.model);
    auto answer = handle.chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_FALSE(answer) << client.id;
    const std::string chat = innermost(answer.error());
    EXPECT_EQ(chat.size(), client.chat_prefix.size() + kept.size()) << client.id;
    EXPECT_TRUE(chat == client.chat_prefix + kept) << client.id << ": " << chat.substr(0, 100);
    auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_FALSE(stream) << client.id;
    const std::string streamed = innermost(stream.error());
    EXPECT_EQ(streamed.size(), client.stream_prefix.size() + kept.size()) << client.id;
    EXPECT_TRUE(streamed == client.stream_prefix + kept) << client.id << ": " << streamed.substr(0, 100);
  }
}

}  // namespace
}  // namespace libdrov::llm::models::client
