// Rows of section-reading cases: a TOML document whose key `s` holds the section, read by one of
// the section readers, and the outcome as a whole value: the record written as JSON, or the
// message line of the failure. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/record/toml_tree.h"
#include "base/record/writer.h"

namespace libdrov::config::sections::testing {

// The message of a TOML failure text: its last line (the lines before show the place).
inline std::string message_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Reads the value of key `s` of `doc` with `Reader`; the record as JSON text, or "error: " and the
// failure's message line.
template <auto Reader>
std::string read_section(std::string_view doc) {
  auto root = base::record::parse_toml(doc);
  if (!root) return "error: " + message_line(base::record::toml_failure_text(doc, root.error()));
  for (const auto& entry : root->entries) {
    if (entry.key != "s") continue;
    auto rec = Reader(entry.value, doc);
    if (!rec) {
      if (rec.error().message.rfind("TOML parse error at line ", 0) != 0)
        return "bad layout: " + rec.error().message;
      return "error: " + message_line(rec.error().message);
    }
    return base::record::write_value(*rec).dump();
  }
  return "no key s";
}

struct Case {
  std::string name;
  std::string (*read)(std::string_view);
  std::string doc;
  // "error: ..." for a failure; otherwise a JSON merge patch applied to `base` gives the record.
  std::string expected;
  nlohmann::ordered_json base;
};

inline void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string got = c.read(c.doc);
    if (c.expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(got, c.expected) << c.name;
      continue;
    }
    nlohmann::ordered_json want = c.base;
    want.merge_patch(nlohmann::ordered_json::parse(c.expected));
    EXPECT_EQ(got, want.dump()) << c.name;
  }
}

}  // namespace libdrov::config::sections::testing
