/*
 * Turns the JSON of published diagnostics into records and builds the display text of an answer's
 * error. The field layout is declared with the records; only the severity needs its own conversion
 * here.
 */
#include "lsp/records.h"

#include <fmt/format.h>

#include "base/json/write.h"
#include "base/record/read.h"

namespace libdrov::lsp {

base::record::Read<DiagnosticSeverity> SeverityField::convert(const base::record::Found& found) {
  constexpr std::string_view kExpected = "a diagnostic severity (1 to 4)";
  std::int64_t value = 0;
  if (found.kind == base::record::Found::Kind::Unsigned) {
    // Numbers above 4 become 0 before the cast, so a huge one cannot wrap into the valid range.
    // The failure below is still built from `found`, which keeps the original number.
    value = found.u <= 4 ? static_cast<std::int64_t>(found.u) : 0;
  } else if (found.kind == base::record::Found::Kind::Signed) {
    value = found.i;
  } else {
    return base::record::failure(base::record::invalid_type(found, kExpected));
  }
  switch (value) {
    case 1: return DiagnosticSeverity::Error;
    case 2: return DiagnosticSeverity::Warning;
    case 3: return DiagnosticSeverity::Information;
    case 4: return DiagnosticSeverity::Hint;
    default: return base::record::failure(base::record::invalid_value(found, kExpected));
  }
}

base::Result<PublishDiagnosticsParams> read_publish_diagnostics(const nlohmann::json& params) {
  // The generic reader works on text; the params were parsed once to find the method.
  return base::record::read_json<PublishDiagnosticsParams>(base::json::write(params));
}

std::string response_error_display(std::int64_t code, std::string_view message) {
  // Doubled braces print as single ones, and the quotes around the message come from quote_text.
  return fmt::format("Some(ResponseError {{ code: {}, message: {} }})", code,
                     base::record::quote_text(message));
}

}  // namespace libdrov::lsp
