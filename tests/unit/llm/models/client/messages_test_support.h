// What the Messages provider tests share: a handle made the way the configuration makes one for a
// brand, a base URL and the Messages protocol, and a fixture that puts the log level back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "llm/models/provider_resolve.h"
#include "logging/logging.h"
#include "support/chat_fixtures.h"
#include "support/loopback_server.h"

namespace libdrov::llm::models::client::testing {

inline ProviderHandle messages_handle(const std::string& brand, const std::string& base_url,
                                      std::string system_prompt, std::uint64_t output_max_tokens) {
  return test::provider_handle_for(brand, "Anthropic", base_url, "claude-test", std::move(system_prompt),
                                   output_max_tokens);
}

// Tests that turn the packet log on leave the level as they found it.
class MessagesFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
  void SetUp() override { previous_level_ = logging::detail::max_level.load(); }
  void TearDown() override { logging::detail::max_level.store(previous_level_); }
  int previous_level_ = 0;
};

}  // namespace libdrov::llm::models::client::testing
