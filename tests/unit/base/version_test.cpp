/*
 * Checks the full user agent text for the running platform, and that an argument is appended after
 * one blank.
 */
#include "base/version.h"

#include <gtest/gtest.h>

namespace libdrov::base {
namespace {

TEST(UserAgent, NamesPlatformAndVersion) {
  const std::string expected = "Mozilla/5.0 (" + std::string(os_name()) + "; " + std::string(arch_name()) +
                               ") AppleWebKit/537.36 (KHTML, like Gecko) Drovane/0.7.5";
  EXPECT_EQ(user_agent(), expected);
  EXPECT_EQ(user_agent("plan"), expected + " plan");
}

}  // namespace
}  // namespace libdrov::base
