// A field read by a reader of its own: a number that may also be written as a string.
#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/record/read.h"

namespace libdrov::base::record {
namespace {

struct FloatOrInteger {
  template <typename Src>
  static Read<double> read(Src& src) {
    return src.template scalar<double>("a float or integer", [](Found&& f) -> Read<double> {
      switch (f.kind) {
        case Found::Kind::Unsigned: return static_cast<double>(f.u);
        case Found::Kind::Signed: return static_cast<double>(f.i);
        case Found::Kind::Float: return f.f;
        case Found::Kind::String: {
          if (f.s.empty()) return failure("cannot parse float from empty string");
          double v = 0;
          // from_chars skips no leading space and stops at the first character it can't use, so
          // `end` must be checked too: `0.5x` gives 0.5 without an error but leaves `end` at the
          // `x`.
          auto [end, ec] = std::from_chars(f.s.data(), f.s.data() + f.s.size(), v);
          if (ec != std::errc{} || end != f.s.data() + f.s.size()) return failure("invalid float literal");
          return v;
        }
        // The refused kinds are listed instead of using a default; they break out to share the
        // failure below.
        case Found::Kind::Null:
        case Found::Kind::Bool:
        case Found::Kind::Sequence:
        case Found::Kind::Map:
        case Found::Kind::Text: break;
      }
      return failure(invalid_type(f, "a float or integer"));
    });
  }
};

struct Sampling {
  std::optional<double> temperature;
  double top_p = 1;
  // A `top_p` absent from the input becomes 1.0, while a null `temperature` stays empty instead of
  // ending in the hook's type failure.
  static constexpr auto kRecord = describe<Sampling>(
      "struct Sampling", field("temperature", &Sampling::temperature).read_with<FloatOrInteger>(),
      field("top_p", &Sampling::top_p).read_with<FloatOrInteger>().or_value(1.0));
};

std::string outcome(const Result<Sampling>& r) {
  if (!r) return r.error().message;
  // to_string prints six decimals, so 0.1 is compared as `0.100000`.
  return (r->temperature ? std::to_string(*r->temperature) : "none") + " " + std::to_string(r->top_p);
}

TEST(RecordFieldHook, NumberOrStringInJsonAndToml) {
  struct Case {
    std::string json;
    std::string expected;
  };
  // Scalar failures give the column of the value's last character: `{"temperature":` takes 15, so
  // the six of `" 0.5"` end at 21 and the two of `""` at 17. A sequence is refused before its
  // bracket is counted, hence column 9, the colon.
  const std::vector<Case> cases = {
      {R"({"temperature":"0.5"})", "0.500000 1.000000"},
      {R"({"temperature":2,"top_p":"1e-1"})", "2.000000 0.100000"},
      {R"({"temperature":null})", "none 1.000000"},
      {R"({"temperature":" 0.5"})", "invalid float literal at line 1 column 21"},
      {R"({"temperature":""})", "cannot parse float from empty string at line 1 column 17"},
      {R"({"temperature":true})",
       "invalid type: boolean `true`, expected a float or integer at line 1 column 19"},
      {R"({"top_p":[1]})", "invalid type: sequence, expected a float or integer at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(read_json<Sampling>(c.json)), c.expected) << c.json;

  EXPECT_EQ(outcome(read_toml<Sampling>("temperature = \"0.25\"\ntop_p = 0")), "0.250000 0.000000");
  // TOML failures point at the value's start, column 9 after the eight characters of `top_p = `,
  // with a caret under each character of `true`.
  EXPECT_EQ(outcome(read_toml<Sampling>("top_p = true")),
            "TOML parse error at line 1, column 9\n  |\n1 | top_p = true\n  |         ^^^^\n"
            "invalid type: boolean `true`, expected a float or integer\n");
}

}  // namespace
}  // namespace libdrov::base::record
