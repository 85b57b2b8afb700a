/*
 * Checks how a welcome document is read from JSON and written back. The reading table pairs each
 * text with either the message it must give or the exact error, including the line and column
 * where reading stopped. The writing test fixes the output byte for byte and then parses it again,
 * so the two directions are held to each other.
 */
#include "app/welcome_msg.h"

#include <gtest/gtest.h>

#include <string>

namespace libdrov::app {
namespace {

TEST(WelcomeMsg, ReadingRules) {
  WelcomeMsg minimal;
  minimal.latest_version = "0.8.0";
  WelcomeMsg full = minimal;
  full.release_news = {{"0.8.0", {"a", "b"}}};
  full.welcome_news = {{"en", {}}};
  full.has_update = true;
  full.latest_release = {{"linux-x86_64", "https://x/2"}};
  // When msg is set, reading must succeed and failure is ignored; when it is empty, failure is the
  // whole expected error text.
  struct Case {
    const char* name;
    const char* text;
    std::optional<WelcomeMsg> msg;
    const char* failure;
  };
  // Only latest_version and latest_release are required, but an optional member that is present
  // must have the right type, so null news is an error where missing news is not. A repeated
  // member is refused, whereas a repeated key inside a map keeps its last value. Columns point at
  // the last character read: the second "latest_version" closes its quote at column 38.
  const Case cases[] = {
      {"minimal", R"( {"latest_release":{},"latest_version":"0.8.0"} )", minimal, ""},
      {"all members, others skipped, a repeated key keeps its last value",
       R"({"extra":[1,{"a":null}],"release_news":{"0.8.0":["a","b"]},"welcome_news":{"en":[]},"has_update":true,
           "latest_version":"0.8.0","latest_release":{"linux-x86_64":"https://x/1","linux-x86_64":"https://x/2"}})",
       full, ""},
      {"missing version", R"({"latest_release":{}})", std::nullopt,
       "missing field `latest_version` at line 1 column 21"},
      {"repeated member", R"({"latest_version":"1","latest_version":"2","latest_release":{}})", std::nullopt,
       "duplicate field `latest_version` at line 1 column 38"},
      {"null version", R"({"latest_version":null,"latest_release":{}})", std::nullopt,
       "invalid type: null, expected a string at line 1 column 22"},
      {"null news", R"({"release_news":null,"latest_version":"1","latest_release":{}})", std::nullopt,
       "invalid type: null, expected a map at line 1 column 20"},
      {"number in news", R"({"release_news":{"k":[1]},"latest_version":"1","latest_release":{}})",
       std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 23"},
      {"number as release", R"({"latest_version":"1","latest_release":{"k":2}})", std::nullopt,
       "invalid type: integer `2`, expected a string at line 1 column 45"},
      {"flag as text", R"({"has_update":"yes","latest_version":"1","latest_release":{}})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {"not an object", R"([])", std::nullopt,
       "invalid length 3, expected struct WelcomeMsg with 5 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto msg = parse_welcome_msg(c.text);
    if (c.msg) {
      ASSERT_TRUE(msg) << c.name << ": " << msg.error().message;
      EXPECT_EQ(*msg, *c.msg) << c.name;
    } else {
      ASSERT_FALSE(msg) << c.name;
      EXPECT_EQ(msg.error().message, c.failure) << c.name;
    }
  }
}

TEST(WelcomeMsg, WrittenCompactInDeclaredOrder) {
  WelcomeMsg msg;
  // The keys are given as b, a but written as a, b: maps come out in key order, and only the
  // members follow the declared order. Quotes are escaped, while "é" stays as plain UTF-8.
  msg.release_news = {{"b", {"x\"y", "\xc3\xa9"}}, {"a", {}}};
  msg.has_update = true;
  msg.latest_version = "1.0.0";
  msg.latest_release = {{"darwin-aarch64", "https://h/r.zip"}};
  const std::string text = welcome_msg_to_json(msg);
  EXPECT_EQ(
      text,
      R"({"release_news":{"a":[],"b":["x\"y","é"]},"welcome_news":{},"has_update":true,"latest_version":"1.0.0",)"
      R"("latest_release":{"darwin-aarch64":"https://h/r.zip"}})");
  EXPECT_EQ(parse_welcome_msg(text), msg);
}

}  // namespace
}  // namespace libdrov::app
