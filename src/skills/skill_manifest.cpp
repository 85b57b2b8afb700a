#include "skills/skill_manifest.h"

#include <yaml.h>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "base/record/read.h"
#include "base/record/tree_source.h"
#include "base/record/yaml_tree.h"

namespace libdrov::skills {

namespace {

namespace record = base::record;

// The documents of a YAML stream. The tree reader stops after the first one, so a second
// document (after "...") or a syntax fault behind the first would otherwise go unseen.
base::Result<std::size_t> document_count(std::string_view text) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return base::fail("cannot start the YAML parser");
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::size_t documents = 0;
  base::Result<std::size_t> out = 0;
  for (;;) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) {
      record::Failure f{parser.problem != nullptr ? parser.problem : "invalid YAML",
                        record::Place{parser.problem_mark.line + 1, parser.problem_mark.column + 1, 1},
                        {}};
      out = base::fail(record::yaml_failure_text(f));
      break;
    }
    const yaml_event_type_t type = event.type;
    yaml_event_delete(&event);
    if (type == YAML_DOCUMENT_START_EVENT) ++documents;
    if (type == YAML_STREAM_END_EVENT) {
      out = documents;
      break;
    }
  }
  yaml_parser_delete(&parser);
  return out;
}

// YAML forbids a key twice in one mapping; the tree keeps both, so they are looked for here at
// every depth, not only among the keys the record knows.
std::optional<record::Failure> repeated_key(const record::Node& node, const std::string& path) {
  std::set<std::string_view> keys;
  for (const record::Entry& e : node.entries) {
    const std::string child = path.empty() ? e.key : path + "." + e.key;
    if (!keys.insert(e.key).second)
      return record::Failure{record::duplicate_field(e.key), e.value.place, path};
    if (auto f = repeated_key(e.value, child)) return f;
  }
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    if (auto f = repeated_key(node.items[i], path + "[" + std::to_string(i) + "]")) return f;
  }
  return std::nullopt;
}

bool all_of_base(std::string_view digits, int base) {
  if (digits.empty()) return false;
  for (const char c : digits) {
    const bool dec = c >= '0' && c <= '9';
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (base == 8 ? !(c >= '0' && c <= '7') : !(dec || hex)) return false;
  }
  return true;
}

// The plain scalars that the core schema types and the strict tree reader leaves as text:
// capitalised booleans, octal and hexadecimal integers, and not-a-number.
void resolve_core(record::Node& node) {
  for (record::Node& item : node.items) resolve_core(item);
  for (record::Entry& e : node.entries) resolve_core(e.value);
  if (!node.plain || node.kind != record::Node::Kind::String) return;
  const std::string_view s = node.s;
  if (s == "True" || s == "TRUE" || s == "False" || s == "FALSE") {
    node.kind = record::Node::Kind::Bool;
    node.b = s.front() == 'T';
    return;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    node.kind = record::Node::Kind::Float;
    node.f = std::nan("");
    return;
  }
  const int base = s.starts_with("0o") ? 8 : s.starts_with("0x") ? 16 : 0;
  if (base == 0 || !all_of_base(s.substr(2), base)) return;
  std::uint64_t v = 0;
  const std::string_view digits = s.substr(2);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return;  // too large: stays text
  node.kind = record::Node::Kind::Unsigned;
  node.u = v;
}

bool known_key(std::string_view key) {
  static constexpr auto kNames = SkillManifest::kRecord.names();
  for (const std::string_view name : kNames) {
    if (name == key) return true;
  }
  return false;
}

base::Result<SkillManifest> read_manifest(std::string_view yaml_text) {
  auto documents = document_count(yaml_text);
  if (!documents) return std::unexpected(std::move(documents.error()));
  if (*documents != 1) {
    return base::fail(*documents == 0 ? "no YAML document" : "more than one YAML document");
  }
  auto root = record::parse_yaml(yaml_text);
  if (!root) return base::fail(record::yaml_failure_text(root.error()));
  if (root->kind != record::Node::Kind::Table) {
    const record::Failure f{
        record::invalid_type(record::found_of(*root), "struct SkillManifest"), root->place, {}};
    return base::fail(record::yaml_failure_text(f));
  }
  if (auto f = repeated_key(*root, "")) return base::fail(record::yaml_failure_text(*f));
  resolve_core(*root);
  record::TreeSource src(*root, record::TreeSource::Mode::Yaml);
  auto manifest = record::read_value<record::TreeSource, SkillManifest>(src);
  if (!manifest) return base::fail(record::yaml_failure_text(src.place(std::move(manifest.error()))));
  for (const record::Entry& e : root->entries) {
    if (known_key(e.key)) continue;
    record::TreeSource value(e.value, record::TreeSource::Mode::Yaml);
    auto json = value.any();
    if (json) manifest->other_keys.emplace(e.key, std::move(*json));
  }
  return std::move(*manifest);
}

}  // namespace

base::Result<SkillManifest> read_skill_manifest(std::string_view yaml_text) {
  base::Result<SkillManifest> manifest = base::fail("out of memory");
  try {
    manifest = read_manifest(yaml_text);
  } catch (...) {
    // Only allocation can throw here; the front matter then counts as unreadable.
  }
  if (!manifest) return base::fail(std::string(kFrontMatterFailure), std::move(manifest.error()));
  return manifest;
}

}  // namespace libdrov::skills
