#include "session/session_id.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace libdrov::session {
namespace {

TEST(SessionId, HasTheFormAndDrawsLettersTwiceAsOftenAsDigits) {
  const std::regex form("sess_[0-9]+_[a-z0-9]{8}");
  std::map<char, int> counts;
  constexpr int kIds = 20000;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = create_session_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    for (char c : id.substr(id.size() - 8)) ++counts[c];
  }
  // 8 draws per id over 62 equally likely characters folded onto 36: a letter has 2/62, a digit 1/62.
  const double draws = 8.0 * kIds;
  EXPECT_NEAR(counts['q'] / draws, 2.0 / 62, 0.004);
  EXPECT_NEAR(counts['7'] / draws, 1.0 / 62, 0.003);
}

}  // namespace
}  // namespace libdrov::session
