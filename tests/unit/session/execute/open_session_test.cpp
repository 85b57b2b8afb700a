// Which provider entry a session opens on and settles on when its configuration is reloaded,
// against configuration files and a scripted chat-completions server.
#include "session/execute/open_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_dirs.h"
#include "llm/agents/agent.h"
#include "llm/models/provider_resolve.h"
#include "session/manager.h"
#include "session/session_id.h"
#include "support/loopback_server.h"
#include "unit/config/files_test_support.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session::execute {
namespace {

using nlohmann::json;
using test::Connection;
using test::RecordedRequest;

const json kCompletion = {{"id", "chatcmpl-reload"},
                          {"object", "chat.completion"},
                          {"created", 1700000000},
                          {"model", "gpt-4o-mini"},
                          {"choices", json::array({{{"index", 0},
                                                    {"message", {{"role", "assistant"}, {"content", "ok"}}},
                                                    {"finish_reason", "stop"}}})},
                          {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};

// The environment's providers: openai, and openrouter while `with_router`; nothing else.
void set_providers(const std::string& base_url, const std::string& openai_key, bool with_router) {
  testing::use_environment_provider(base_url, "gpt-4o-mini");
  ::setenv("OPENAI_API_KEY", openai_key.c_str(), 1);
  ::unsetenv("ANTHROPIC_AUTH_TOKEN");
  ::unsetenv("GEMINI_API_KEY");
  if (with_router) {
    ::setenv("OPENROUTER_API_KEY", "sk-router", 1);
    ::setenv("OPENROUTER_BASE_URL", base_url.c_str(), 1);
    ::setenv("OPENROUTER_MODEL", "router-model", 1);
  } else {
    ::unsetenv("OPENROUTER_API_KEY");
    ::unsetenv("OPENROUTER_BASE_URL");
    ::unsetenv("OPENROUTER_MODEL");
  }
}

// A session that used openai, moved to openrouter, and whose openrouter entry is then removed
// while openai's key changes: the reload falls back to openai, and that must be the entry as it
// now reads, not the client the session built for it before.
TEST(ReloadSessionConfig, AFallbackProviderUsesTheReloadedEntry) {
  test::LoopbackServer server(test::each_request(
      [](const RecordedRequest&, Connection& c) { c.respond_json(200, kCompletion.dump()); }));
  const std::string url = server.url("/v1");
  set_providers(url, "sk-before", true);
  const std::string id = create_session_id();
  auto opened = open_session(SessionManager::shared(), id);
  ASSERT_TRUE(opened) << opened.error().chain();
  const std::shared_ptr<AgentState> state = opened->agent;
  {
    auto guard = state->mutex.lock();
    auto& provider = state->agent->provider;
    for (const char* provider_id : {"openai-env", "openrouter-env"}) {
      const char* model = provider_id == std::string_view("openai-env") ? "gpt-4o-mini" : "router-model";
      auto switched = llm::models::find_provider_config(provider, provider_id, model);
      ASSERT_TRUE(switched) << switched.error().chain();
    }
  }

  set_providers(url, "sk-after", false);
  ASSERT_TRUE(reload_session_config(SessionManager::shared(), id, state));
  std::shared_ptr<const llm::models::ProviderHandle> handle;
  {
    auto guard = state->mutex.lock();
    EXPECT_EQ(state->agent->provider.provider_id, "openai-env");
    handle = state->agent->provider.handle;
  }
  ASSERT_TRUE(handle);
  llm::models::OpenAiMessage hello;
  hello.role = llm::models::OpenAiRole::User;
  hello.content = "hello";
  auto answered = handle->chat({hello}, std::nullopt);
  ASSERT_TRUE(answered) << answered.error().chain();
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization").value_or(""), "Bearer sk-after");

  SessionManager::shared().remove(id);
  testing::use_environment_provider();
  ::unsetenv("OPENROUTER_API_KEY");
  ::unsetenv("OPENROUTER_BASE_URL");
  ::unsetenv("OPENROUTER_MODEL");
}

// The user and runtime files as a test writes them, put back as they were when it ends.
class ConfigFiles {
 public:
  ConfigFiles(const std::string& user, const std::string& runtime)
      : old_user_(config::testing::read_file(base::user_config_path())),
        old_runtime_(config::testing::read_file(base::runtime_config_path())) {
    config::testing::write_file(base::user_config_path(), user);
    config::testing::write_file(base::runtime_config_path(), runtime);
  }
  ~ConfigFiles() {
    restore(base::user_config_path(), old_user_);
    restore(base::runtime_config_path(), old_runtime_);
  }

 private:
  static void restore(const std::filesystem::path& path, const std::optional<std::string>& text) {
    if (text) {
      config::testing::write_file(path, *text);
    } else {
      std::filesystem::remove(path);
    }
  }
  std::optional<std::string> old_user_;
  std::optional<std::string> old_runtime_;
};

// A model outside the catalogue, given without a model id, is the default under its lower-cased
// name (as a model switch stores it): a new session opens on it, not on the first entry.
TEST(OpenSession, ANewSessionOpensOnTheDefaultOfAnEntryWithoutModelId) {
  for (const char* v : {"OPENAI_API_KEY", "ANTHROPIC_AUTH_TOKEN", "GEMINI_API_KEY", "OPENROUTER_API_KEY"}) {
    ::unsetenv(v);
  }
  const ConfigFiles files(
      R"({"providers":[)"
      R"({"provider_id":"box-a","provider_protocol":"openai_compatible","model_name":"First Box",)"
      R"("base_url":"http://127.0.0.1:9/v1","api_key":"k1"},)"
      R"({"provider_id":"box-b","provider_protocol":"openai_compatible","model_name":"Local Box",)"
      R"("base_url":"http://127.0.0.1:9/v1","api_key":"k2"}]})",
      R"({"default_provider_id":"box-b","default_model_id":"local box"})");
  const std::string id = create_session_id();
  auto opened = open_session(SessionManager::shared(), id);
  ASSERT_TRUE(opened) << opened.error().chain();
  {
    auto guard = opened->agent->mutex.lock();
    EXPECT_EQ(opened->agent->agent->provider.provider_id, "box-b");
    EXPECT_EQ(opened->agent->agent->provider.model, "Local Box");
  }
  SessionManager::shared().remove(id);
  testing::use_environment_provider();
}

}  // namespace
}  // namespace libdrov::session::execute
