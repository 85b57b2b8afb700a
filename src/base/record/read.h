// Reading a whole document into a record (or any value type the reader knows):
//   auto cfg = record::read_json<Config>(text);   // "... at line L column C"
//   auto cfg = record::read_toml<Config>(text);   // "TOML parse error at line L, column C\n..."
//   auto cfg = record::read_yaml<Config>(text);   // "path: ... at line L column C"
// The first failure ends reading and no value is produced. Pure; safe on hostile input.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/cursor.h"
#include "base/record/json_source.h"
#include "base/record/reader.h"
#include "base/record/toml_tree.h"
#include "base/record/tree_source.h"
#include "base/record/yaml_tree.h"

namespace libdrov::base::record {

// The JSON text of a failure: the message, then " at line L column C" when it has a place.
std::string json_failure_text(const Failure& failure);

template <typename T>
Result<T> read_json(std::string_view text) {
  json::Cursor cursor(text);
  JsonSource src(cursor);
  auto v = read_value<JsonSource, T>(src);
  if (!v) return fail(json_failure_text(v.error()));
  if (auto end = cursor.end(); !end) return fail(end.error().text());
  return std::move(*v);
}

// Reads T from a node of a tree already parsed from TOML; `text` is the document, for the
// source line shown in the failure text.
template <typename T>
Result<T> read_toml_node(const Node& node, std::string_view text) {
  TreeSource src(node, TreeSource::Mode::Toml);
  auto v = read_value<TreeSource, T>(src);
  if (!v) return fail(toml_failure_text(text, src.place(std::move(v.error()))));
  return std::move(*v);
}

template <typename T>
Result<T> read_toml(std::string_view text) {
  auto root = parse_toml(text);
  if (!root) return fail(toml_failure_text(text, root.error()));
  return read_toml_node<T>(*root, text);
}

template <typename T>
Result<T> read_yaml(std::string_view text) {
  auto root = parse_yaml(text);
  if (!root) return fail(yaml_failure_text(root.error()));
  TreeSource src(*root, TreeSource::Mode::Yaml);
  auto v = read_value<TreeSource, T>(src);
  if (!v) return fail(yaml_failure_text(src.place(std::move(v.error()))));
  return std::move(*v);
}

}  // namespace libdrov::base::record
