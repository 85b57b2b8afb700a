/*
 * Parses publishDiagnostics parameters from JSON text and compares the resulting records, then
 * tests the text form of a response error. The table varies one diagnostic inside an otherwise
 * fixed publication, so a row that fails to read shows that a single bad member rejects the whole
 * publication. Null or absent optional members read as empty, while a wrong type or an
 * out-of-range severity is an error.
 */
#include "lsp/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace libdrov::lsp {
namespace {

// A publication holding one diagnostic whose members after `range` are `rest`.
nlohmann::json one(const std::string& rest) {
  // `rest` is pasted straight after the closing brace of `range`, so it must begin with a comma.
  // The last piece closes the diagnostic, the array and the publication.
  return nlohmann::json::parse(
      R"({"uri":"file:///p/a.rs","version":3,"diagnostics":[{"range":{"start":{"line":1,)"
      R"("character":2},"end":{"line":1,"character":5}})" +
      rest + "}]}");
}

TEST(PublishDiagnosticsParams, ReadsWhatServersSend) {
  struct Row {
    const char* name;
    nlohmann::json params;
    std::optional<Diagnostic> expected;  // none: the whole publication is unreadable
  };
  const Range range{{1, 2}, {1, 5}};
  const Row rows[] = {
      {"warning", one(R"(,"severity":2,"message":"m")"),
       Diagnostic{range, DiagnosticSeverity::Warning, {}, {}, "m"}},
      {"no severity", one(R"(,"message":"m")"), Diagnostic{range, {}, {}, {}, "m"}},
      {"null severity", one(R"(,"severity":null,"message":"m")"), Diagnostic{range, {}, {}, {}, "m"}},
      {"severity 0", one(R"(,"severity":0,"message":"m")"), std::nullopt},
      {"severity 5", one(R"(,"severity":5,"message":"m")"), std::nullopt},
      {"severity as text", one(R"(,"severity":"2","message":"m")"), std::nullopt},
      {"numeric code kept", one(R"(,"code":123,"message":"m")"),
       Diagnostic{range, {}, nlohmann::json(123), {}, "m"}},
      {"text code", one(R"(,"code":"E1","source":"rustc","message":"m")"),
       Diagnostic{range, {}, nlohmann::json("E1"), "rustc", "m"}},
      {"null code", one(R"(,"code":null,"message":"m")"), Diagnostic{range, {}, {}, {}, "m"}},
      {"other members skipped", one(R"(,"tags":[1],"data":{"x":1},"relatedInformation":[],"message":"m")"),
       Diagnostic{range, {}, {}, {}, "m"}},
      {"source not text", one(R"(,"source":1,"message":"m")"), std::nullopt},
      {"no message", one(R"(,"severity":1)"), std::nullopt},
  };
  // A row without an expected diagnostic needs only a failed read. The others also confirm the uri
  // and version that surround the diagnostic.
  for (const Row& row : rows) {
    const auto got = read_publish_diagnostics(row.params);
    if (!row.expected) {
      EXPECT_FALSE(got.has_value()) << row.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << row.name << ": " << got.error().message;
    EXPECT_EQ(got->uri, "file:///p/a.rs") << row.name;
    // The version is compared as a JSON value, not as a plain integer.
    EXPECT_EQ(got->version, nlohmann::json(3)) << row.name;
    ASSERT_EQ(got->diagnostics.size(), 1u) << row.name;
    EXPECT_EQ(got->diagnostics[0], *row.expected) << row.name;
  }
  // Unlike the optional members above, uri and diagnostics are both required: each of these two
  // inputs lacks one of them.
  EXPECT_FALSE(read_publish_diagnostics(nlohmann::json::parse(R"({"diagnostics":[]})")).has_value());
  EXPECT_FALSE(read_publish_diagnostics(nlohmann::json::parse(R"({"uri":"file:///a"})")).has_value());
}

TEST(ResponseErrorDisplay, QuotesTheMessageAsADebugString) {
  // Quotes, the backslash and the newline each come out as a two-character escape.
  EXPECT_EQ(response_error_display(-32600, "bad \"init\"\\\n"),
            R"(Some(ResponseError { code: -32600, message: "bad \"init\"\\\n" }))");
  EXPECT_EQ(response_error_display(7, "x\x01"), R"(Some(ResponseError { code: 7, message: "x\u{1}" }))");
}

}  // namespace
}  // namespace libdrov::lsp
