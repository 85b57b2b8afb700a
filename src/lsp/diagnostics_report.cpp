/*
 * Flattens per-document diagnostics into one list of display items, counts them by severity on the
 * way, then sorts the list. The severity words written in the loop are the ones the sort ranks
 * afterwards, so the two sets must stay in step. The map is taken by value because message and
 * source texts are moved out of it.
 */
#include "lsp/diagnostics_report.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace libdrov::lsp {
namespace {

// An unknown word gets 4 and so sorts after every known one.
int severity_rank(std::string_view severity) {
  if (severity == "Error") return 0;
  if (severity == "Warning") return 1;
  if (severity == "Information") return 2;
  if (severity == "Hint") return 3;
  return 4;
}

std::string_view file_of(std::string_view key) {
  constexpr std::string_view kPrefix = "file://";
  while (key.starts_with(kPrefix)) key.remove_prefix(kPrefix.size());
  return key;
}

// One-based, saturating: a server may send the largest 32-bit position.
std::uint32_t one_based(std::uint32_t zero_based) {
  return zero_based == UINT32_MAX ? zero_based : zero_based + 1;
}

}  // namespace

DiagnosticsReport format_diagnostics(DocumentDiagnostics documents) {
  DiagnosticsReport report;
  for (auto& [key, diagnostics] : documents) {
    const std::string file(file_of(key));
    for (Diagnostic& d : diagnostics) {
      FormattedDiagnostic item;
      item.file = file;
      // The default is applied before the switch, so the word shown and the counter raised agree.
      const DiagnosticSeverity severity = d.severity.value_or(DiagnosticSeverity::Information);
      switch (severity) {
        case DiagnosticSeverity::Error:
          item.severity = "Error";
          ++report.errors;
          break;
        case DiagnosticSeverity::Warning:
          item.severity = "Warning";
          ++report.warnings;
          break;
        case DiagnosticSeverity::Information:
          item.severity = "Information";
          ++report.information;
          break;
        case DiagnosticSeverity::Hint:
          item.severity = "Hint";
          ++report.hints;
          break;
      }
      item.line = one_based(d.range.start.line);
      item.column = one_based(d.range.start.character);
      item.message = std::move(d.message);
      item.source = std::move(d.source);
      // The type is tested first because get<std::string>() throws on a number; a code of 42
      // leaves the field unset.
      if (d.code && d.code->is_string()) item.code = d.code->get<std::string>();
      report.items.push_back(std::move(item));
    }
  }
  // Columns are not compared, so two findings on one line stay in the order the loop appended
  // them; that needs a stable sort.
  std::stable_sort(report.items.begin(), report.items.end(),
                   [](const FormattedDiagnostic& a, const FormattedDiagnostic& b) {
                     const int ra = severity_rank(a.severity);
                     const int rb = severity_rank(b.severity);
                     if (ra != rb) return ra < rb;
                     if (a.file != b.file) return a.file < b.file;
                     return a.line < b.line;
                   });
  return report;
}

}  // namespace libdrov::lsp
