// Whether one version text is newer than another: both are normalised towards Semantic
// Versioning 2.0.0 and compared in its order (build metadata deciding last), and texts that are
// no semantic version fall back to comparing dot-separated numbers. Never fails; pure, any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::app {

// A version read strictly as Semantic Versioning 2.0.0 writes it.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // the identifiers after "-", none when absent
  std::vector<std::string> build;  // the identifiers after "+", none when absent
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads `text` as it stands: no blanks, no "v", no fourth number, no empty identifier, no leading
// zero in a number or a numeric pre-release identifier, numbers that fit 64 bits.
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic Versioning's precedence (build metadata ignored).
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

// Precedence, then build metadata: none before some; identifiers of digits by value (fewer
// leading zeros first on a tie) and before any other; others byte by byte; a longer list after.
std::strong_ordering semver_order(const SemVer& a, const SemVer& b);

// Trimmed, leading "v"/"V" removed, the core before the first "+" or "-" filled up to three
// numbers ("1" -> "1.0.0", "1.2" -> "1.2.0"); none for "", "unknown" and "dev".
std::optional<std::string> normalize_version(std::string_view text);

// Whether the dot-separated numbers of `candidate` exceed those of `current` (a missing or
// unreadable number counts as 0; the text after the first "-" or "+" is ignored).
bool compare_numeric_versions(std::string_view candidate, std::string_view current);

// True when `candidate` is newer than `current`.
bool compare_app_versions(std::string_view candidate, std::string_view current);

}  // namespace libdrov::app
