// The Unicode helpers against the Unicode Character Database files that Debian's unicode-data
// package installs: every case of GraphemeBreakTest.txt, and the East Asian Width of every
// assigned character. Skipped, saying why, where the package is not installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace libdrov::base::unicode {
namespace {

constexpr const char* kUcdDir = "/usr/share/unicode";

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string trim_ascii(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

TEST(UnicodeData, GraphemeBreakTest) {
  const std::string path = std::string(kUcdDir) + "/auxiliary/GraphemeBreakTest.txt";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << path << " is missing; install Debian's unicode-data package (scripts/setup.sh)";
  std::size_t cases = 0;
  std::string line;
  std::size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    line = line.substr(0, line.find('#'));
    if (trim_ascii(line).empty()) continue;
    // "÷ 0020 × 0308 ÷ 0020 ÷": code points with a break (÷) or no break (×) between them.
    std::istringstream tokens(line);
    std::string token;
    std::string text;
    std::vector<std::string> expected;
    std::string cluster;
    while (tokens >> token) {
      if (token == "\u00F7") {
        if (!cluster.empty()) expected.push_back(cluster);
        cluster.clear();
      } else if (token == "\u00D7") {
        continue;
      } else {
        const std::string ch = utf8(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
        text += ch;
        cluster += ch;
      }
    }
    std::vector<std::string> got;
    for (std::string_view g : graphemes(text)) got.emplace_back(g);
    EXPECT_EQ(got, expected) << "line " << line_no << ": " << line;
    ++cases;
  }
  EXPECT_GT(cases, 500u);
}

struct CharInfo {
  std::string category;
  std::string east_asian_width = "N";
};

// Code point -> general category of every assigned character (ranges expanded).
std::map<char32_t, CharInfo> read_unicode_data(std::ifstream& in) {
  std::map<char32_t, CharInfo> out;
  std::string line;
  char32_t range_start = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ';')) f.push_back(cell);
    if (f.size() < 3) continue;
    const auto cp = static_cast<char32_t>(std::stoul(f[0], nullptr, 16));
    if (f[1].ends_with(", First>")) {
      range_start = cp;
      continue;
    }
    if (f[1].ends_with(", Last>")) {
      for (char32_t c = range_start; c <= cp; ++c) out[c].category = f[2];
      continue;
    }
    out[cp].category = f[2];
  }
  return out;
}

void read_east_asian_width(std::ifstream& in, std::map<char32_t, CharInfo>& chars) {
  std::string line;
  while (std::getline(in, line)) {
    line = trim_ascii(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto semi = line.find(';');
    const std::string range = trim_ascii(line.substr(0, semi));
    const std::string width = trim_ascii(line.substr(semi + 1));
    const auto dots = range.find("..");
    const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (char32_t c = first; c <= last; ++c) {
      auto it = chars.find(c);
      if (it != chars.end()) it->second.east_asian_width = width;
    }
  }
}

// Columns in the East Asian context by the database: combining marks (Mn, Mc, Me) and the line and
// paragraph separators none, controls one, Wide, Fullwidth and Ambiguous two, the rest one.
// Format characters, the Hangul vowels and final consonants that join a syllable, surrogates and
// private use are drawn by rules of a terminal's own and are left out.
std::optional<std::size_t> expected_cjk_width(char32_t c, const CharInfo& info) {
  const std::string& gc = info.category;
  if (gc == "Cf" || gc == "Cs" || gc == "Co") return std::nullopt;
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return std::nullopt;
  const std::string& eaw = info.east_asian_width;
  // Spacing marks that are themselves wide (the Hangul tone marks) keep their two columns.
  if (gc == "Mc" && (eaw == "W" || eaw == "F")) return 2;
  if (gc == "Mn" || gc == "Mc" || gc == "Me" || gc == "Zl" || gc == "Zp") return 0;
  if (gc == "Cc") return 1;
  if (eaw == "W" || eaw == "F" || eaw == "A") return 2;
  return 1;
}

TEST(UnicodeData, EastAsianWidthOfEveryAssignedCharacter) {
  const std::string data_path = std::string(kUcdDir) + "/UnicodeData.txt";
  const std::string width_path = std::string(kUcdDir) + "/EastAsianWidth.txt";
  std::ifstream data(data_path);
  std::ifstream widths(width_path);
  if (!data || !widths) {
    GTEST_SKIP() << data_path << " or " << width_path
                 << " is missing; install Debian's unicode-data package (scripts/setup.sh)";
  }
  auto chars = read_unicode_data(data);
  read_east_asian_width(widths, chars);
  std::size_t checked = 0;
  std::size_t mismatches = 0;
  for (const auto& [c, info] : chars) {
    const auto want = expected_cjk_width(c, info);
    if (!want) continue;
    ++checked;
    const std::size_t got = char_width_cjk(c);
    if (got != *want && ++mismatches <= 20) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(c) << " " << info.category << " "
                    << info.east_asian_width << ": " << got << " columns, database says " << *want;
    }
    // A character alone is a text of its width (CR alone included; CR LF is tested elsewhere).
    if (got == *want && c != 0x200D && c != 0xFE0F) {
      EXPECT_EQ(display_width_cjk(utf8(c)), got) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(checked, 100000u);
}

}  // namespace
}  // namespace libdrov::base::unicode
