// The reader against golden texts produced by serde_json, toml_edit and serde_yaml reading the
// same record shapes (tests/fixtures/record/*.tsv: name, format, type, input, outcome).
#include "base/record/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/record/writer.h"
#include "unit/base/record/sample_records.h"

namespace libdrov::base::record {
namespace {

using namespace sample;

struct Row {
  std::string name;
  std::string format;
  std::string type;
  std::string input;
  std::string outcome;
};

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == '\\' ? '\\' : (out += '\\', c);
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Row> load(const std::string& file) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/record/" + file);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() == 4) cols.emplace_back();  // an empty input leaves the outcome fourth
    if (cols.size() < 5) continue;
    rows.push_back({cols[0], cols[1], cols[2], unescape(cols[3]), unescape(cols[4])});
  }
  return rows;
}

template <typename T>
std::string outcome(const Row& row) {
  Result<T> r = row.format == "json"   ? read_json<T>(row.input)
                : row.format == "toml" ? read_toml<T>(row.input)
                                       : read_yaml<T>(row.input);
  if (!r) return "err " + r.error().message;
  return "ok " + write_value(*r).dump();
}

std::string run(const Row& row) {
  if (row.type == "Rec") return outcome<Rec>(row);
  if (row.type == "Closed") return outcome<Closed>(row);
  if (row.type == "One") return outcome<One>(row);
  if (row.type == "Two") return outcome<Two>(row);
  if (row.type == "Inner") return outcome<Inner>(row);
  if (row.type == "Shape") return outcome<Shape>(row);
  if (row.type == "Holder") return outcome<Holder>(row);
  if (row.type == "Servers") return outcome<Servers>(row);
  return "no such type " + row.type;
}

// Values compare as JSON, so that number spellings do not matter.
std::string normal(const std::string& outcome) {
  if (outcome.rfind("ok ", 0) != 0) return outcome;
  return "ok " + nlohmann::ordered_json::parse(outcome.substr(3)).dump();
}

TEST(RecordRead, JsonMatchesSerdeJson) {
  const auto rows = load("json.tsv");
  ASSERT_GT(rows.size(), 100u);
  for (const Row& row : rows) EXPECT_EQ(run(row), normal(row.outcome)) << row.name << ": " << row.input;
}

// toml_edit appends " for key `a.b`" where the toml crates show the failing line; the message
// itself must match, and the layout is checked in toml_test.cpp.
std::string toml_message(const std::string& outcome) {
  if (outcome.rfind("ok ", 0) == 0) return normal(outcome);
  std::string text = outcome;
  if (text.rfind("err TOML parse error", 0) == 0) {
    return text.substr(0, text.find('\n'));  // syntax: compare where it failed
  }
  if (auto at = text.rfind(" for key `"); at != std::string::npos) text.resize(at);
  return text;
}

std::string last_line(const std::string& outcome) {
  if (outcome.rfind("err TOML parse error", 0) != 0) return outcome;
  std::string text = outcome.substr(0, outcome.size() - 1);  // the final line feed
  return "err " + text.substr(text.rfind('\n') + 1);
}

TEST(RecordRead, TomlMatchesTomlEdit) {
  const auto rows = load("toml.tsv");
  ASSERT_GT(rows.size(), 50u);
  for (const Row& row : rows) {
    const std::string got = run(row);
    const std::string want = toml_message(row.outcome);
    if (want.rfind("err TOML parse error", 0) == 0) {
      // Syntax: the descriptions are toml++'s own, the place must agree.
      EXPECT_EQ(got.substr(0, got.find('\n')), want) << row.name << "\n" << got;
    } else {
      EXPECT_EQ(last_line(got), want) << row.name << ": " << row.input << "\n" << got;
    }
  }
}

// Places included: a block mapping stands at the ':' after its first key, as serde_yaml has it.
TEST(RecordRead, YamlMatchesSerdeYaml) {
  const auto rows = load("yaml.tsv");
  ASSERT_GT(rows.size(), 10u);
  for (const Row& row : rows) {
    EXPECT_EQ(run(row), normal(row.outcome)) << row.name << ": " << row.input;
  }
}

// Untagged forms: the one failure text replaces those of the forms, and the JSON reader gives it
// the place where the entry ended.
TEST(RecordRead, UntaggedMatchesSerde) {
  const auto rows = load("untagged.tsv");
  ASSERT_GT(rows.size(), 20u);
  for (const Row& row : rows) {
    const std::string got = run(row);
    if (row.format == "toml") {
      EXPECT_EQ(last_line(got), toml_message(row.outcome)) << row.name << "\n" << got;
    } else {
      EXPECT_EQ(got, normal(row.outcome)) << row.name;
    }
  }
}

// Every prefix of three documents, and each with one byte replaced by `1` or `"`: the syntax
// failures met inside records, tagged and untagged values come out where serde_json puts them.
TEST(RecordRead, JsonEditsMatchSerdeJson) {
  const std::map<std::string, std::string> docs = {
      {"Rec",
       R"({"name":"a","count":3,"desc":"d\u00e9\u000a","big":18446744073709551615,"ratio":0.7,)"
       R"("delta":-9,"flag":false,"tags":["x","y"],"env":{"k":"1"},"mode":"slow","zzz":[1,{"q":null}],)"
       R"("inner":[1,2]})"},
      {"Holder",
       R"({"shapes":[{"type":"box","w":2},["circle",1.5,"n"]],"any":{"b":[true,false,null],"a":-1.5e3}})"},
      {"Servers",
       R"({"servers":{"a":{"type":"remote","url":"u"},"b":{"command":"c","args":["-v"],"enabled":false}}})"},
  };
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/record/json_edits.tsv");
  std::string line;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    ASSERT_EQ(cols.size(), 5u) << line;
    const std::string& doc = docs.at(cols[0]);
    const std::size_t at = std::stoul(cols[2]);
    Row row{cols[0] + " " + cols[1] + " " + cols[2], "json", cols[0],
            cols[1] == "cut" ? doc.substr(0, at) : doc.substr(0, at) + cols[3] + doc.substr(at + 1),
            unescape(cols[4])};
    // serde_json 1.0.87 rounds these two 20-digit integers to the double one step away; the JSON
    // cursor takes the nearest double, so the float shown differs in its last digits.
    if (row.name == "Rec put 59" || row.name == "Rec put 63") continue;
    EXPECT_EQ(run(row), normal(row.outcome)) << row.name << ": " << row.input;
    ++count;
  }
  EXPECT_GT(count, 900u);
}

TEST(RecordRead, F32NarrowsKeepingSign) {
  const std::vector<std::pair<std::string, float>> rows = {
      {"0.7", 0.7f},
      {"-2", -2.0f},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"3.4028236e38", std::numeric_limits<float>::infinity()},
      {"-3.5e38", -std::numeric_limits<float>::infinity()},
      {"1e300", std::numeric_limits<float>::infinity()},
      {"1e-50", 0.0f},
  };
  for (const auto& [text, value] : rows) {
    auto r = read_json<Rec>(R"({"name":"a","ratio":)" + text + "}");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->ratio, value) << text;
  }
  auto neg_zero = read_json<Rec>(R"({"name":"a","ratio":-1e-50})");
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(neg_zero->ratio));
}

}  // namespace
}  // namespace libdrov::base::record
