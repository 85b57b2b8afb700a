// Fields that name a member of a member: a shared value type read and written as fields of the
// record that holds it, in the record's own order and with its rules (defaults, aliases, hooks).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"

namespace libdrov::base::record {
namespace {

struct Pair {
  double low = 0;
  std::optional<std::string> label;
};

struct Holder {
  std::string id;
  Pair pair;
  bool last = false;
  static constexpr auto kRecord = describe<Holder>(
      "struct Holder", field("id", &Holder::id), field("low", &Holder::pair, &Pair::low).alias("min"),
      field("label", &Holder::pair, &Pair::label).or_default(), field("last", &Holder::last).or_default());
};

std::string outcome(const Result<Holder>& r) {
  if (!r) return "error: " + r.error().message;
  return json::write(write_value(*r));
}

TEST(NestedField, ReadsAndWritesAsFieldsOfTheOuterRecord) {
  struct Case {
    std::string name, input, expected;
  };
  const std::vector<Case> cases = {
      {"object in any order", R"({"last":true,"label":"l","low":1.5,"id":"a"})",
       R"({"id":"a","low":1.5,"label":"l","last":true})"},
      {"alias and default", R"({"id":"a","min":2})", R"({"id":"a","low":2.0,"last":false})"},
      {"array form in declared order", R"(["a",0.5,"l",true])",
       R"({"id":"a","low":0.5,"label":"l","last":true})"},
      {"a nested field that is required", R"({"id":"a"})", "error: missing field `low` at line 1 column 10"},
      {"a nested field given twice", R"({"id":"a","low":1,"min":2})",
       "error: duplicate field `low` at line 1 column 23"},
      {"wrong type names the field's type", R"({"id":"a","low":"x"})",
       "error: invalid type: string \"x\", expected f64 at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_json<Holder>(c.input)), c.expected) << c.name;
  EXPECT_EQ(outcome(read_toml<Holder>("id = \"t\"\nlow = 3.0\n")), R"({"id":"t","low":3.0,"last":false})");
}

}  // namespace
}  // namespace libdrov::base::record
