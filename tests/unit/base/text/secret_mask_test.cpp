#include "base/text/secret_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::base::text {
namespace {

TEST(SecretMask, EveryStretchOfAnyKeyBecomesOneMask) {
  const std::string key = "sk-live-0123456789";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"at the start", key + " is mine", {key}, "*** is mine"},
      {"in the middle", "OPENAI_API_KEY=" + key + "\nHOME=/h", {key}, "OPENAI_API_KEY=***\nHOME=/h"},
      {"at the end", "key: " + key, {key}, "key: ***"},
      {"the whole text", key, {key}, "***"},
      {"twice, apart", key + "," + key, {key}, "***,***"},
      {"twice, touching", key + key, {key}, "***"},
      {"overlapping itself", "aaaaaaaaaaa", {"aaaaaaaa"}, "***"},
      {"two keys overlapping", "x-abcdefgh12345678-y", {"abcdefgh12", "gh12345678"}, "x-***-y"},
      {"one key inside another", "<" + key + ">", {"0123456789", key}, "<***>"},
      {"a prefix of the key is no key", "sk-live-01234", {key}, "sk-live-01234"},
      {"configured with blanks around it", "k=" + key, {"  " + key + "\n"}, "k=***"},
      {"multibyte text around it", "é" + key + "中", {key}, "é***中"},
      // Seven bytes would cut words out of ordinary text; eight is the shortest key masked.
      {"a short key is left alone", "true is true", {"true"}, "true is true"},
      {"seven bytes", "abc1234 abc1234", {"abc1234"}, "abc1234 abc1234"},
      {"eight bytes", "abc12345 abc12345", {"abc12345"}, "*** ***"},
      {"no keys", "text", {}, "text"},
      {"an empty key", "text", {""}, "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret_values(c.text, c.secrets), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::base::text
