/*
 * Checks how version texts are cleaned up, parsed and ordered, and when a candidate counts as
 * newer. Three tests are tables: whole comparisons, normalisation alone, and the numeric fallback
 * used when a text is not a semantic version. The last test builds hundreds of versions, hands
 * them to a Node script as a JSON file, and reads back one validity flag per version and one order
 * per pair. Both sides are matched by index, so the list must keep its order from writing to
 * comparing.
 */
#include "app/version_compare.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command.h"

namespace libdrov::app {
namespace {

// The flag is strict: false covers an equal candidate as well as an older one.
struct CompareCase {
  const char* candidate;
  const char* current;
  bool newer;
};

TEST(VersionCompare, DecidesWhetherTheCandidateIsNewer) {
  // Pre-release identifiers compare as numbers where both are numeric, so rc.10 beats rc.9, and a
  // word ranks above a number. Build metadata counts too: 1.0.0+build.2 is newer than 1.0.0. A
  // candidate that normalises to nothing, such as "dev", is not newer.
  const CompareCase cases[] = {
      {"0.7.5", "0.7.5", false},
      {"0.8", "0.7.5", true},
      {"v0.7.6", "0.7.5", true},
      {"0.7.10", "0.7.9", true},
      {"0.7.5-beta", "0.7.5", false},
      {"0.7.5", "0.7.5-beta", true},
      {"1.0.0-rc.10", "1.0.0-rc.9", true},
      {"1.0.0-alpha", "1.0.0-1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0+build.2", "1.0.0", true},
      {"1.0.0", "1.0.0+build.2", false},
      {"1.0.0+007", "1.0.0+7", true},  // equal values: more leading zeros orders after
      {"1.0.0+7", "1.0.0+007", false},
      {"1.0.0+a", "1.0.0+9", true},
      {"1.0.0+1.a", "1.0.0+1", true},
      {"1.0.0+build.10", "1.0.0+build.9", true},
      {"unknown", "0.7.5", false},
      {"dev", "0.7.5", false},
      {"", "0.7.5", false},
      {"0.7.6", "unknown", true},  // fallback: 0, 7, 6 against 0
      {"1.2.3.4", "1.2.3", true},
      {"01.0.0", "0.7.5", true},
      {"0.8.0-", "0.7.5", true},
      {"Unknown", "0.7.5", false},
      {" \u00a0v0.7.6\u2003", "0.7.5", true},
      {"1.0.0-a..b", "0.9.0", true},      // empty identifier: fallback, 1 against 0
      {"1.0.0-01", "1.0.0", false},       // leading zero: fallback, equal lists
      {"4294967296.0.0", "1.0.0", true},  // a semantic version; 64-bit numbers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_app_versions(c.candidate, c.current), c.newer)
        << "'" << c.candidate << "' against '" << c.current << "'";
  }
}

TEST(VersionCompare, NormalisesTowardsThreeNumbers) {
  // Blanks and then leading v's of either case go first. The part before the first "-" or "+" is
  // filled up to three pieces and the suffix put back, so "V1.2-beta.1" gives "1.2.0-beta.1". The
  // result need not be valid: "-rc" has one empty piece and becomes ".0.0-rc". "unknown" and "dev"
  // are matched in lower case only.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"v1", "1.0.0"},
      {" 1.2 ", "1.2.0"},
      {"V1.2-beta.1", "1.2.0-beta.1"},
      {"1.2.3+build.7", "1.2.3+build.7"},
      {"1.2.3.4", "1.2.3.4"},
      {"-rc", ".0.0-rc"},
      {"vVv2", "2.0.0"},
      {"1.2+b-7", "1.2.0+b-7"},
      {"\u00a01.2\u2003", "1.2.0"},
      {"Unknown", "Unknown.0.0"},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"vv", std::nullopt},
      {"unknown", std::nullopt},
      {" dev ", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(normalize_version(text), expected) << "'" << text << "'";
}

TEST(VersionCompare, NumericFallbackCountsUnreadablePiecesAsZero) {
  // Anything from "-" or "+" on is ignored, and missing pieces count as zero. "1.2.1x" reads as 1,
  // 2, 0 and so equals "1.2", while "1..2" reads as 1, 0, 2 and beats 1, 0, 1.
  const CompareCase cases[] = {
      {"1.2.x", "1.2", false},
      {"1.2.1x", "1.2", false},
      {"4294967295", "4294967294", true},
      {"4294967296", "1", false},  // beyond 32 bits: 0
      {"1.2.3-9", "1.2.3", false},
      {"1.2.3+9", "1.2.3", false},
      {"v2", "1.99", true},
      {"", "", false},
      {"0.0.1", "", true},
      {"1..2", "1.0.1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_numeric_versions(c.candidate, c.current), c.newer)
        << "'" << c.candidate << "' against '" << c.current << "'";
  }
}

// Version texts for the differential test: every combination of the cores, pre-releases and
// builds below (all valid), and malformed texts. None has blanks or a "v" around it, which npm's
// semver drops and which normalize_version deals with before parsing.
std::vector<std::string> generated_versions() {
  const std::vector<std::string> cores = {"0.0.0",  "0.7.5",  "1.2.3",
                                          "1.10.0", "10.0.0", "9007199254740991.0.1"};
  const std::vector<std::string> pres = {"",       "-0",       "-1",          "-10",   "-2",
                                         "-alpha", "-alpha.1", "-alpha.beta", "-beta", "-rc.1.2",
                                         "-1a",    "--x",      "-a-b"};
  const std::vector<std::string> builds = {"", "+1", "+001", "+b.10", "+b.9", "+z-1"};
  std::vector<std::string> out;
  for (const auto& core : cores) {
    for (const auto& pre : pres) {
      for (const auto& build : builds) out.push_back(core + pre + build);
    }
  }
  // In the last text "0a" is a valid identifier because it has a letter; the purely numeric "01"
  // after it is what breaks the rule on leading zeros.
  for (const char* bad : {"1.2",       "1.2.3.4",    "01.2.3",   "1.02.3",     "1..3",       "1.2.x",
                          "1.2.3-",    "1.2.3+",     "1.2.3-01", "1.2.3-a..b", "1.2.3-a.",   "1.2.3-\xce\xb1",
                          "1.2.3-a_b", "1.2.3+a..b", "1.2.3+!",  "=1.2.3",     "1.2.3-+",    "-1.2.3",
                          "1.2.-3",    "a.b.c",      "",         ".0.0-rc",    "1.2.3-0a.01"}) {
    out.push_back(bad);
  }
  return out;
}

// Brings an ordering to the -1, 0 and 1 that the script's verdict is compared with.
int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

TEST(VersionCompare, AgreesWithNpmSemverOnValidityAndOrder) {
  const std::vector<std::string> versions = generated_versions();
  // The process id keeps test processes running at the same time from sharing one file.
  const auto input =
      std::filesystem::temp_directory_path() / ("semver-" + std::to_string(::getpid()) + ".json");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Node reads it.
  std::ofstream(input) << nlohmann::json(versions).dump();
  const auto oracle =
      test::run_command({"node", DROVANE_SOURCE_DIR "/tests/support/semver_oracle.mjs"}, input.string());
  // Removed before the status is asserted, so a failing script leaves no file behind.
  std::filesystem::remove(input);
  ASSERT_EQ(oracle.status, 0) << oracle.output;
  const auto verdict = nlohmann::json::parse(oracle.output);
  ASSERT_EQ(verdict["valid"].size(), versions.size());

  std::vector<std::optional<SemVer>> parsed;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // Invalid versions are stored as empty entries, which keeps the indexes in step with the
    // verdict.
    parsed.push_back(parse_semver(versions[i]));
    EXPECT_EQ(parsed.back().has_value(), verdict["valid"][i].get<bool>()) << "'" << versions[i] << "'";
  }
  std::size_t compared = 0;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      if (!parsed[i] || !parsed[j] || verdict["order"][i][j].is_null()) continue;
      const int expected = verdict["order"][i][j].get<int>();
      const int ours = sign(semver_order(*parsed[i], *parsed[j]));
      ++compared;
      // npm's semver holds build numbers equal when their values are ("001" and "1"); here the
      // one with fewer leading zeros comes first, so only that tie may be broken differently.
      if (expected == 0 && parsed[i]->build != parsed[j]->build) {
        // The tie is still held to a rule: precedence must come out equal, so a wrong order of
        // numbers or pre-releases can't hide behind differing builds.
        EXPECT_EQ(sign(semver_precedence(*parsed[i], *parsed[j])), 0) << versions[i] << " " << versions[j];
        continue;
      }
      // Stops at the first mismatch, since one wrong rule could otherwise print thousands of
      // failures.
      ASSERT_EQ(ours, expected) << "'" << versions[i] << "' against '" << versions[j] << "'";
    }
  }
  // Guards against a run that skips nearly everything. 6 cores, 13 pre-releases and 6 builds give
  // 468 valid versions, and so 468 * 468 = 219024 ordered pairs.
  EXPECT_GT(compared, 200'000u);
}

}  // namespace
}  // namespace libdrov::app
