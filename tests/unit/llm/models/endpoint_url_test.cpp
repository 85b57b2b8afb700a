/*
 * Sends one chat call per row through a provider handle to a local server and compares the request
 * target the server recorded with the expected one. The base URL is the server's origin plus the
 * row's suffix, so the whole joining of path, version and query is seen from the receiving end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/models/provider_resolve.h"
#include "support/chat_fixtures.h"
#include "support/loopback_server.h"

namespace libdrov::llm::models {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

class ProviderEndpoints : public ::testing::Test {
 protected:
  // Runs once before the tests. With proxy settings left in the environment, a request could go to
  // the proxy instead of the local server.
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

// The path each client posts to, for base URLs as users write them: with and without a closing
// "/", and with a query a gateway needs, which must reach the server as a query.
TEST_F(ProviderEndpoints, EachClientJoinsItsPathToTheBaseUrlWithOneSlash) {
  struct Case {
    std::string name;
    std::string id;
    std::string protocol;
    std::string base;  // after the server's origin
    // Path and query as they arrive. For "/x/?k=a/b" the path is joined first and the query put
    // back behind it; the slash inside the query stays as it is.
    std::string target;
  };
  // Gemini names the model in the path rather than only in the body, so this must match the model
  // given to the handle below.
  const std::string gemini_call = "models/gemini-test:generateContent";
  // Versions must not double: "/api.minimaxi.com/v1/" loses its "/v1" before
  // "/anthropic/v1/messages" is added, and "/v1/" for anthropic gives a single "/v1/messages".
  const std::vector<Case> cases = {
      {"chat completions, no closing slash", "openai", "OpenAI", "/v1", "/v1/chat/completions"},
      {"chat completions, a closing slash", "openai", "OpenAI", "/v1/", "/v1/chat/completions"},
      {"chat completions at the root", "deepseek", "OpenAICompatible", "/", "/chat/completions"},
      {"chat completions, several slashes", "deepseek", "OpenAICompatible", "/api//",
       "/api/chat/completions"},
      {"chat completions, a query", "openai", "OpenAI", "/deployments/d?api-version=1",
       "/deployments/d/chat/completions?api-version=1"},
      {"chat completions given a version, a query", "openai-compatible", "OpenAICompatible", "/x/?k=a/b",
       "/x/v1/chat/completions?k=a/b"},
      {"ollama, a closing slash", "ollama", "", "/", "/api/chat"},
      {"ollama, a query", "ollama", "", "/proxy?t=1", "/proxy/api/chat?t=1"},
      {"gemini, a closing slash", "gemini", "Gemini", "/v1beta/", "/v1beta/" + gemini_call},
      {"gemini, several slashes", "gemini", "Gemini", "/v1beta//", "/v1beta/" + gemini_call},
      {"gemini, a query", "gemini", "Gemini", "/v1beta?t=1", "/v1beta/" + gemini_call + "?t=1"},
      // A proxy that names the public host in its path: the version the client adds for that host
      // joins the path, ahead of the query.
      {"gemini's public host, a query", "gemini", "Gemini", "/generativelanguage.googleapis.com?key=x",
       "/generativelanguage.googleapis.com/v1beta/" + gemini_call + "?key=x"},
      {"gemini's public host, a closing slash and a query", "gemini", "Gemini",
       "/generativelanguage.googleapis.com/?key=x",
       "/generativelanguage.googleapis.com/v1beta/" + gemini_call + "?key=x"},
      {"minimax's host, a query", "minimax-global", "", "/api.minimax.io?key=x",
       "/api.minimax.io/anthropic/v1/messages?key=x"},
      {"minimax's host given a version, a query", "minimax-cn", "", "/api.minimaxi.com/v1/?key=x",
       "/api.minimaxi.com/anthropic/v1/messages?key=x"},
      {"minimax's host, no query", "minimax-cn", "", "/api.minimaxi.com/v1",
       "/api.minimaxi.com/anthropic/v1/messages"},
      {"messages at the root", "anthropic", "", "/", "/v1/messages"},
      {"messages, a closing slash after the version", "anthropic", "", "/v1/", "/v1/messages"},
      {"messages, a query", "anthropic", "", "/?beta=true", "/v1/messages?beta=true"},
  };
  for (const Case& c : cases) {
    // A server per row keeps the recorded requests apart. Answering 400 spares the test a valid
    // reply in each provider's format, as only the request matters.
    LoopbackServer server(test::each_request(
        [](const RecordedRequest&, Connection& connection) { connection.respond(400, {}, "no"); }));
    const ProviderHandle handle = test::provider_handle_for(c.id, c.protocol, server.url(c.base),
                                                            c.id == "gemini" ? "gemini-test" : "m");
    // The call has to fail because of the 400; its target is checked afterwards.
    EXPECT_FALSE(handle.chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt)) << c.name;
    const auto requests = server.requests();
    // Guards the index below, and also shows that the refused call was not sent again. A miss ends
    // the whole test, so later rows do not run.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].target, c.target) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::models
