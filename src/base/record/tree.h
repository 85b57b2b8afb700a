// A document held in memory: what the TOML and YAML parsers give, and what a JSON value is read
// into when a record must be tried more than once. Tables keep every entry in document order, a
// key written twice included. Plain values; no limits of their own (the builders bound depth).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/record/failure.h"

namespace libdrov::base::record {

struct Entry;

struct Node {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Datetime, Array, Table };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;  // a string, the text of a TOML date or time, or a YAML plain scalar's text
  // A YAML plain scalar (unquoted): where text is expected its text is taken, as YAML readers do.
  bool plain = false;
  std::vector<Node> items;
  std::vector<Entry> entries;
  Place place;
};

struct Entry {
  std::string key;
  Node value;
};

// The value as the wrong-type texts describe it. TOML dates and times show as a map, the form
// they take when handed to a record.
Found found_of(const Node& node);

}  // namespace libdrov::base::record
