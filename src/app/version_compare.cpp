/*
 * Orders version texts to decide whether one is newer than another. compare_app_versions first
 * pads both texts to three numbers with normalize_version and parses them as semantic versions,
 * then orders them by numbers, pre-release and build part. If either text cannot be read that way,
 * both go through compare_numeric_versions, which compares plain lists of numbers and ignores any
 * suffix.
 */
#include "app/version_compare.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "base/unicode.h"

namespace libdrov::app {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

// There is always at least one part, and empty ones are kept: "" gives one empty part, "1..2"
// gives "1", "" and "2". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Leading zeros are refused ("0" passes, "01" does not), and so is a value too large for 64 bits.
// Either makes parse_semver fail, and with it the semantic comparison.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The identifiers of a pre-release or build part; none when one is empty or holds another byte.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  for (std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    // Pre-release numbers may not have leading zeros, but build numbers may: "1.0.0-01" is refused
    // and "1.0.0+01" is accepted.
    if (numeric_no_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0')
      return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

// Two texts of digits by the numbers they write, of any length.
std::strong_ordering compare_digit_values(std::string_view a, std::string_view b) {
  // Identifiers can be longer than any integer type, so they are compared as text. Once leading
  // zeros are gone, the longer one is the larger, and at equal length byte order is numeric order:
  // "0099" against "100" compares lengths 2 and 3 and is less. Texts of zeros alone become empty
  // and so compare equal.
  const auto significant = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const std::string_view x = significant(a);
  const std::string_view y = significant(b);
  if (x.size() != y.size()) return x.size() <=> y.size();
  return x.compare(y) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// Numbers compare by value, so rc.2 comes before rc.10, and a number orders before an identifier
// with letters or hyphens.
std::strong_ordering compare_pre_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) return compare_digit_values(a, b);
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Equal values still need an order here, so that only identical build parts compare equal: "1"
    // comes before "01".
    if (auto by_value = compare_digit_values(a, b); by_value != 0) return by_value;
    return a.size() <=> b.size();  // the same value: fewer leading zeros first
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

// The first difference decides. When one list is the beginning of the other, the shorter orders
// first, so "alpha" comes before "alpha.1" and an empty build part before a non-empty one.
template <typename Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   Compare compare) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

// The numbers of a version text for the fallback; an unreadable piece is 0, and there is always one.
std::vector<std::uint32_t> number_list(std::string_view text) {
  text = strip_leading_v(base::unicode::trim(text));
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::uint32_t> numbers;
  for (std::string_view piece : split_dots(text)) {
    std::uint32_t value = 0;
    if (all_digits(piece)) {
      // A number above 4294967295 does not fit and also counts as 0.
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec != std::errc() || end != piece.data() + piece.size()) value = 0;
    }
    numbers.push_back(value);
  }
  return numbers;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part is cut off before the search for '-', because it may contain hyphens itself: in
  // "1.0.0+a-b" the hyphen does not begin a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the identifiers, as in "1.0.0-rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  // The numbers are compared from major to patch, and the pre-release parts matter only when all
  // three are equal.
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
    return order;
  // A release orders after its own pre-releases.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_lists(a.pre, b.pre, compare_pre_identifier);
}

// Precedence leaves the build part out; this order uses it as the tie-breaker, so "1.2.3+2" comes
// after "1.2.3+1" and both come after "1.2.3".
std::strong_ordering semver_order(const SemVer& a, const SemVer& b) {
  if (auto order = semver_precedence(a, b); order != 0) return order;
  return compare_lists(a.build, b.build, compare_build_identifier);
}

std::optional<std::string> normalize_version(std::string_view text) {
  text = strip_leading_v(base::unicode::trim(text));
  // These texts carry no number to compare. The match is exact and case-sensitive, after trimming
  // and without any leading v.
  if (text.empty() || text == "unknown" || text == "dev") return std::nullopt;
  const auto cut = text.find_first_of("+-");
  const std::string_view core = text.substr(0, cut);
  const std::string_view suffix = cut == std::string_view::npos ? std::string_view() : text.substr(cut);
  std::string out(core);
  switch (split_dots(core).size()) {
    case 1: out += ".0.0"; break;
    case 2: out += ".0"; break;
    default: break;
  }
  out += suffix;
  return out;
}

bool compare_numeric_versions(std::string_view candidate, std::string_view current) {
  const std::vector<std::uint32_t> a = number_list(candidate);
  const std::vector<std::uint32_t> b = number_list(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool compare_app_versions(std::string_view candidate, std::string_view current) {
  const auto a_text = normalize_version(candidate);
  const auto b_text = normalize_version(current);
  // The fallback takes both original texts, so the two sides are measured by the same rule. A
  // current version of "dev" reads as 0 there, and a candidate with a number above 0 is newer.
  if (!a_text || !b_text) return compare_numeric_versions(candidate, current);
  const auto a = parse_semver(*a_text);
  const auto b = parse_semver(*b_text);
  if (!a || !b) return compare_numeric_versions(candidate, current);
  // Strictly greater, so the same version is not offered again. A higher build part alone is
  // enough to count as newer.
  return semver_order(*a, *b) > 0;
}

}  // namespace libdrov::app
