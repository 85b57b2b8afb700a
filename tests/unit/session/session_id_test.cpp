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

// Control characters (C0, DEL, C1) would forge or cut the lines an id is written into; bytes of
// other characters that merely look like C1 codes are not refused.
TEST(SessionId, ControlCharactersAreRefused) {
  struct Case {
    std::string id;
    const char* failure;  // nullptr: accepted
  };
  const Case cases[] = {
      {"sess_1_abcdefgh", nullptr},
      {"", nullptr},
      {"a b~", nullptr},
      {"caf\xc3\xa9 \xc4\x80 \xe2\x80\x85", nullptr},  // U+0100 and U+2005 hold 0x80 and 0x85 bytes
      {"\xc2\xa0", nullptr},                           // no-break space, just past C1
      {"\xc2", nullptr},                               // a lone lead byte is no control character
      {"a\nb", "Invalid session id: control character U+000A at byte 1"},
      {std::string("ab\0c", 4), "Invalid session id: control character U+0000 at byte 2"},
      {"\tx", "Invalid session id: control character U+0009 at byte 0"},
      {"x\x1b[0m", "Invalid session id: control character U+001B at byte 1"},
      {"x\r", "Invalid session id: control character U+000D at byte 1"},
      {"x\x7f", "Invalid session id: control character U+007F at byte 1"},
      {"x\xc2\x85", "Invalid session id: control character U+0085 at byte 1"},
      {"x\xc2\x9f", "Invalid session id: control character U+009F at byte 1"},
      {"x\xc2\x80", "Invalid session id: control character U+0080 at byte 1"},
  };
  for (const auto& c : cases) {
    const auto checked = check_session_id(c.id);
    if (c.failure == nullptr) {
      EXPECT_TRUE(checked) << c.id;
    } else {
      ASSERT_FALSE(checked) << c.id;
      EXPECT_EQ(checked.error().message, c.failure);
    }
  }
}

}  // namespace
}  // namespace libdrov::session
