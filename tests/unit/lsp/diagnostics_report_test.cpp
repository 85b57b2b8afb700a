/*
 * Runs format_diagnostics on hand-built diagnostics and compares whole reports, so a change in
 * order, text or counts shows as a difference. One test drives a table in which at() builds the
 * zero-based input and item() the one-based output expected from it. The other fills in code,
 * source and positions by hand, because the helpers fix or omit those members.
 */
#include "lsp/diagnostics_report.h"

#include <gtest/gtest.h>

namespace libdrov::lsp {
namespace {

Diagnostic at(std::uint32_t line, std::optional<DiagnosticSeverity> severity, std::string message,
              std::optional<nlohmann::json> code = {}) {
  return Diagnostic{{{line, 0}, {line, 1}}, severity, std::move(code), std::nullopt, std::move(message)};
}

// The line is already one-based here, and the fixed column 1 matches the character 0 that at()
// uses.
FormattedDiagnostic item(std::string severity, std::string file, std::uint32_t line, std::string message) {
  return FormattedDiagnostic{std::move(severity), std::move(file), line, 1, std::move(message), {}, {}};
}

TEST(FormatDiagnostics, SortsBySeverityFileAndLineAndCounts) {
  using S = DiagnosticSeverity;
  struct Row {
    const char* name;
    DocumentDiagnostics input;
    DiagnosticsReport expected;
  };
  // The numbers after the items count errors, warnings, hints and information, in that order. The
  // second row gives 2, 1, 1, 0, and its "e1" must stay ahead of "e2" because equal items keep
  // their input order.
  const Row rows[] = {
      {"empty", {}, {}},
      {"severity order, equal items keep theirs",
       {{"/p/a.rs",
         {at(0, S::Hint, "h"), at(0, S::Error, "e1"), at(0, S::Warning, "w"), at(0, S::Error, "e2")}}},
       {{item("Error", "/p/a.rs", 1, "e1"), item("Error", "/p/a.rs", 1, "e2"),
         item("Warning", "/p/a.rs", 1, "w"), item("Hint", "/p/a.rs", 1, "h")},
        2,
        1,
        1,
        0}},
      {"file then line",
       {{"/p/b.rs", {at(0, S::Error, "b")}}, {"/p/a.rs", {at(11, S::Error, "a12"), at(2, S::Error, "a3")}}},
       {{item("Error", "/p/a.rs", 3, "a3"), item("Error", "/p/a.rs", 12, "a12"),
         item("Error", "/p/b.rs", 1, "b")},
        3,
        0,
        0,
        0}},
      {"no severity counts as information",
       {{"/p/a.rs", {at(0, std::nullopt, "i"), at(1, S::Information, "j")}}},
       {{item("Information", "/p/a.rs", 1, "i"), item("Information", "/p/a.rs", 2, "j")}, 0, 0, 0, 2}},
      {"URI prefixes go, escapes stay",
       {{"file://file:///p/a%20b.rs", {at(0, S::Error, "e")}}},
       {{item("Error", "/p/a%20b.rs", 1, "e")}, 1, 0, 0, 0}},
  };
  for (const Row& row : rows) EXPECT_EQ(format_diagnostics(row.input), row.expected) << row.name;
}

TEST(FormatDiagnostics, KeepsOnlyTextCodesAndCountsPositionsFromOne) {
  Diagnostic text_code{{{0, 0}, {0, 1}}, DiagnosticSeverity::Error, nlohmann::json("E0308"), "rustc", "m"};
  Diagnostic number_code{{{4, 7}, {4, 9}}, DiagnosticSeverity::Error, nlohmann::json(2304), {}, "n"};
  // The largest position must stay as it is, since adding one to it would wrap round to 0.
  Diagnostic far{
      {{UINT32_MAX, UINT32_MAX}, {UINT32_MAX, UINT32_MAX}}, DiagnosticSeverity::Error, {}, {}, "f"};
  const DiagnosticsReport report = format_diagnostics({{"/p/a.rs", {text_code, number_code, far}}});
  ASSERT_EQ(report.items.size(), 3u);
  EXPECT_EQ(report.items[0], (FormattedDiagnostic{"Error", "/p/a.rs", 1, 1, "m", "rustc", "E0308"}));
  EXPECT_EQ(report.items[1], (FormattedDiagnostic{"Error", "/p/a.rs", 5, 8, "n", {}, {}}));
  EXPECT_EQ(report.items[2], (FormattedDiagnostic{"Error", "/p/a.rs", UINT32_MAX, UINT32_MAX, "f", {}, {}}));
}

}  // namespace
}  // namespace libdrov::lsp
