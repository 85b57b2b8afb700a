// The report the tools show for stored diagnostics: one item per finding with a severity word, the
// file, one-based line and column, the message and the optional source and code, sorted by
// severity (Error, Warning, Information, Hint), file and line, with a count per severity.
// Pure; never fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lsp/records.h"

namespace libdrov::lsp {

struct FormattedDiagnostic {
  std::string severity;  // "Error", "Warning", "Information" or "Hint"
  std::string file;
  std::uint32_t line = 0;    // one-based
  std::uint32_t column = 0;  // one-based
  std::string message;
  std::optional<std::string> source;
  std::optional<std::string> code;  // only a code the server sent as text
  friend bool operator==(const FormattedDiagnostic&, const FormattedDiagnostic&) = default;
};

struct DiagnosticsReport {
  std::vector<FormattedDiagnostic> items;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t hints = 0;
  std::uint64_t information = 0;  // a diagnostic without severity counts here
  friend bool operator==(const DiagnosticsReport&, const DiagnosticsReport&) = default;
};

// Documents keyed by their path (or, for a URI that names no local file, the URI with every
// leading "file://" removed), each with its diagnostics in the server's order. Items equal in
// severity, file and line keep that order.
using DocumentDiagnostics = std::map<std::string, std::vector<Diagnostic>>;

DiagnosticsReport format_diagnostics(DocumentDiagnostics documents);

}  // namespace libdrov::lsp
