#include "base/text/redact_secrets.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/text/truncate.h"
#include "base/unicode.h"

namespace libdrov::base::text {
namespace {

std::string rep(char c, std::size_t n) { return std::string(n, c); }

TEST(RedactSecrets, MasksEightBytesBeforeAndSixtyFourAfterEachOccurrenceAndTheRestOfTheKey) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::string middle = "between " + rep('!', 113);
  const std::string pem_body = rep('M', 64) + "\n" + rep('N', 64) + "\n" + rep('O', 20) + "\n";
  const std::vector<Case> cases = {
      {"nothing to mask", "plain text with API_KEY and Token= in other case",
       "plain text with API_KEY and Token= in other case"},
      {"a key that runs on past the range is masked to its end",
       rep('a', 10) + "api_key" + rep('b', 100) + "api_key" + rep('c', 5), "aaREDACTED"},
      {"two occurrences 200 bytes apart keep the text between",
       "kept|12345678api_key: " + rep('k', 20) + " " + rep('w', 40) + " " + middle +
           "12345678api_key: " + rep('v', 150) + " tail",
       "kept|REDACTED" + middle + "REDACTED tail"},
      {"an occurrence at the start masks from the start", "token=abc", "REDACTED"},
      {"the look-back reaches into the mask just inserted",
       "api_key" + rep('x', 63) + " ab" + "api_key" + rep('z', 70) + " tail",
       "RE"
       "REDACTED tail"},
      {"a range that ends after a blank stops there", "token=" + rep('x', 63) + " next words",
       "REDACTEDnext words"},
      {"start moved back to a character boundary",
       "\u00e9\u00e9\u00e9\u00e9a"
       "token=" +
           rep('q', 70),
       "REDACTED"},
      {"end moved forward to a character boundary", "token=" + rep('x', 63) + "\u00e9tail", "REDACTEDtail"},
      {"a later search text runs over the masked text", "sk-" + rep('1', 70) + " token=" + rep('2', 70),
       "RREDACTED"},
      {"a project key of 160 characters",
       "export KEY=sk-proj-" + rep('A', 100) + "_" + rep('b', 59) + "\nnext", "expREDACTED\nnext"},
      {"a long quoted value under a key name", R"({"api_key": ")" + rep('Z', 150) + R"(", "model": "m"})",
       R"(REDACTED", "model": "m"})"},
      {"PEM armour through its closing line",
       "key file:\n-----BEGIN RSA PRIVATE KEY-----\n" + pem_body + "-----END RSA PRIVATE KEY-----\ndone",
       "keREDACTED\ndone"},
      {"PEM armour with escaped line ends",
       R"({"key":"-----BEGIN OPENSSH PRIVATE KEY-----\n)" + rep('b', 70) + R"(\n)" + rep('c', 70) +
           R"(\n-----END OPENSSH PRIVATE KEY-----\n","x":1})",
       R"(REDACTED\n","x":1})"},
      {"PEM armour cut short before its closing line masks its body lines",
       "key file:\n-----BEGIN PRIVATE KEY-----\n" + rep('M', 64) + "\r\n" + rep('N', 64) + "\n" +
           rep('O', 20),
       "keREDACTED"},
      {"PEM armour cut short with escaped line ends",
       R"({"out":"-----BEGIN OPENSSH PRIVATE KEY-----\n)" + rep('b', 70) + R"(\n)" + rep('c', 70) + R"(\n)" +
           rep('d', 30) + R"(","x":1})",
       R"(REDACTED","x":1})"},
      {"the body of a PEM armour cut short ends at the next armour line",
       "-----BEGIN A-----\n" + rep('a', 70) + "\n-----BEGIN RSA PRIVATE KEY-----\n" + rep('k', 64) + "\n" +
           rep('l', 64) + "\n-----END RSA PRIVATE KEY-----\nend",
       "RREDACTED\nend"},
      {"the body of a PEM armour cut short ends at an empty line",
       "-----BEGIN CERTIFICATE-----\n" + rep('c', 70) + "\n" + rep('d', 10) + "\n\nnext line",
       "REDACTED\n\nnext line"},
      {"PEM armour", "x\n-----BEGIN PRIVATE KEY-----\n" + rep('k', 80), "REDACTED"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text), c.expected) << c.name;

  const std::array<std::string, 10> needles = {"sk-",
                                               "AKIA",
                                               "AIza",
                                               "-----BEGIN ",
                                               "OPENAI_API_KEY",
                                               "ANTHROPIC_API_KEY",
                                               "GEMINI_API_KEY",
                                               "DEEPSEEK_API_KEY",
                                               "api_key",
                                               "token="};
  for (const auto& needle : needles) {
    const std::string suffix = rep('s', 64) + "tail!!";
    EXPECT_EQ(redact_secrets("0123456789" + needle + suffix),
              "01"
              "REDACTED"
              "!!")
        << needle;
  }
}

TEST(RedactSecrets, NeverSplitsACharacterOrGrowsWithoutBound) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\u4e00token=\u00e9";
  const std::string masked = redact_secrets(text);
  EXPECT_TRUE(unicode::is_valid_utf8(masked));
  EXPECT_LT(masked.size(), text.size());
  EXPECT_EQ(masked.find("token="), std::string::npos);

  std::string armour;
  for (int i = 0; i < 2000; ++i) armour += "\u4e00-----BEGIN A-----\u00e9\xff-----END B-----";
  const std::string masked_armour = redact_secrets(armour);
  EXPECT_TRUE(unicode::is_valid_utf8(masked_armour.substr(0, masked_armour.find('\xff'))));
  EXPECT_EQ(masked_armour.find("-----BEGIN "), std::string::npos);
}

// A long text is masked from its head only; what the record keeps is what masking the whole text
// and cutting it would keep, wherever the key lies about the cut.
TEST(RedactAndTruncate, ALongTextIsMaskedAsAWholeOneWouldBe) {
  constexpr std::size_t kCut = 200;  // what a log record keeps of a tool call's text
  const std::string key = "sk-proj-" + std::string(150, 'k');
  const std::string tail(3 * kRedactedPastTheCut, 'x');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"short", "run " + key + " now"},
      {"key across the cut", std::string(150, 'a') + " " + key + " " + tail},
      {"prefix just past the cut", std::string(kCut + 2, 'a') + key + tail},
      {"key at the end of the reach", std::string(kCut + kRedactedPastTheCut - 4, 'a') + key + tail},
  };
  for (const Case& c : cases) {
    const std::string logged = redact_and_truncate(c.text, kCut);
    EXPECT_EQ(logged, base::text::truncate_to_byte_count(redact_and_truncate(c.text), kCut)) << c.name;
    EXPECT_EQ(logged.find("kkkk"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::base::text
