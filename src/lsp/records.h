// The records a language server publishes diagnostics in ("textDocument/publishDiagnostics"):
// positions, ranges, severities and diagnostics, read with the generic record reader from the
// notification's params. Members that are not listed are skipped. Pure; never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/failure.h"
#include "base/record/field.h"

namespace libdrov::lsp {

struct Position {
  std::uint32_t line = 0;       // zero-based
  std::uint32_t character = 0;  // zero-based
  static constexpr auto kRecord =
      base::record::describe<Position>("struct Position", base::record::field("line", &Position::line),
                                       base::record::field("character", &Position::character));
  friend bool operator==(const Position&, const Position&) = default;
};

struct Range {
  Position start;
  Position end;
  static constexpr auto kRecord = base::record::describe<Range>(
      "struct Range", base::record::field("start", &Range::start), base::record::field("end", &Range::end));
  friend bool operator==(const Range&, const Range&) = default;
};

// The protocol's numbers.
enum class DiagnosticSeverity : std::uint8_t { Error = 1, Warning = 2, Information = 3, Hint = 4 };

// Reads a severity from the number 1 to 4; any other value fails the diagnostic that holds it.
struct SeverityField {
  template <typename Src>
  static base::record::Read<DiagnosticSeverity> read(Src& src) {
    return src.template scalar<DiagnosticSeverity>("a diagnostic severity (1 to 4)",
                                                   [](base::record::Found&& f) { return convert(f); });
  }
  static base::record::Read<DiagnosticSeverity> convert(const base::record::Found& found);
};

struct Diagnostic {
  Range range;
  std::optional<DiagnosticSeverity> severity;
  std::optional<nlohmann::json> code;  // a text, a number or anything else, as sent
  std::optional<std::string> source;
  std::string message;
  static constexpr auto kRecord = base::record::describe<Diagnostic>(
      "struct Diagnostic", base::record::field("range", &Diagnostic::range),
      base::record::field("severity", &Diagnostic::severity).read_with<SeverityField>(),
      base::record::field("code", &Diagnostic::code), base::record::field("source", &Diagnostic::source),
      base::record::field("message", &Diagnostic::message));
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct PublishDiagnosticsParams {
  std::string uri;                        // as sent
  std::optional<nlohmann::json> version;  // the document version the list belongs to, when sent
  std::vector<Diagnostic> diagnostics;
  static constexpr auto kRecord = base::record::describe<PublishDiagnosticsParams>(
      "struct PublishDiagnosticsParams", base::record::field("uri", &PublishDiagnosticsParams::uri),
      base::record::field("version", &PublishDiagnosticsParams::version),
      base::record::field("diagnostics", &PublishDiagnosticsParams::diagnostics));
  friend bool operator==(const PublishDiagnosticsParams&, const PublishDiagnosticsParams&) = default;
};

// The params of one notification; one unreadable diagnostic makes the whole record unreadable.
base::Result<PublishDiagnosticsParams> read_publish_diagnostics(const nlohmann::json& params);

// The display form of an answer's error, as "Initialize failed: {}" shows it:
// Some(ResponseError { code: -32600, message: "text" }).
std::string response_error_display(std::int64_t code, std::string_view message);

}  // namespace libdrov::lsp
