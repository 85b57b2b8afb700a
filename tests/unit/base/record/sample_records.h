// Small records that exercise every rule of the record reader; the golden texts under
// tests/fixtures/record/ were produced from the same shapes declared with serde derive.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record/field.h"

namespace libdrov::base::record::sample {

// The enumerators number the entries of the array in record_names, so both lists must keep the
// same order: kSlow is 1 and stands for "slow". A new mode needs a new name at the same place and
// a larger array.
enum class Mode { kFast, kSlow };
constexpr auto record_names(Mode) { return std::array<std::string_view, 2>{"fast", "slow"}; }

struct Inner {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  static constexpr auto kRecord =
      describe<Inner>("struct Inner", field("x", &Inner::x), field("y", &Inner::y));
};

// Handed to or_else as a function, not as its result. A Rec built by hand keeps an empty label,
// because its member initialiser does not call this.
inline std::string default_label() { return "none"; }

// `name` is the one field whose absence fails a read; the others have a default or are optional.
// The order in kRecord, not that of the members, decides how a record is written.
struct Rec {
  std::string name;
  // The member starts at 0 while the record's own default is 7, and `flag` likewise starts false
  // against true. A Rec made in C++ and one read from an input with only a name therefore differ.
  std::uint32_t count = 0;
  std::optional<std::string> description;
  std::uint64_t big = 0;
  // On platforms where std::size_t and std::uint64_t are one type, the member's type cannot tell
  // this field from `big`; the usize() mark in the record carries the difference.
  std::size_t size = 0;
  float ratio = 0;
  double wide = 0;
  std::int64_t delta = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::map<std::string, std::string> env;
  Mode mode = Mode::kFast;
  std::string label;
  std::optional<Inner> inner;

  static constexpr auto kRecord = describe<Rec>(
      "struct Rec", field("name", &Rec::name), field("count", &Rec::count).or_value(7u),
      field("description", &Rec::description).alias("desc"), field("big", &Rec::big).or_default(),
      field("size", &Rec::size).usize().or_default(), field("ratio", &Rec::ratio).or_default(),
      field("wide", &Rec::wide).or_default(), field("delta", &Rec::delta).or_default(),
      field("flag", &Rec::flag).or_value(true), field("tags", &Rec::tags).or_default(),
      field("env", &Rec::env).or_default(), field("mode", &Rec::mode).or_default(),
      field("label", &Rec::label).alias("tag_label").or_else(default_label),
      field("inner", &Rec::inner).null_when_absent());
};

// Every field may be absent, so an empty object is valid input. deny_unknown_fields() is called on
// the finished description, not on `gamma`, and so covers the whole record.
struct Closed {
  bool alpha = false;
  std::uint32_t beta = 0;
  std::optional<std::string> gamma;
  static constexpr auto kRecord =
      describe<Closed>("struct Closed", field("alpha", &Closed::alpha).or_default(),
                       field("beta", &Closed::beta).or_default(),
                       field("gamma", &Closed::gamma).or_default().null_when_absent())
          .deny_unknown_fields();
};

// serde words the failure for an unknown field by how many names it knows: expected `only`, then
// expected `left` or `right`, then expected one of a list. One, Two and Closed have one, two and
// three fields, one record for each wording.
struct One {
  bool only = false;
  static constexpr auto kRecord =
      describe<One>("struct One", field("only", &One::only).or_default()).deny_unknown_fields();
};

struct Two {
  bool left = false;
  bool right = false;
  static constexpr auto kRecord = describe<Two>("struct Two", field("left", &Two::left).or_default(),
                                                field("right", &Two::right).or_default())
                                      .deny_unknown_fields();
};

// The first argument of describe is text for messages, not a C++ name; the array form of Inner
// fails with "expected struct Inner with 2 elements". Without null_when_absent(), an empty `note`
// is left out: r = 0.5 alone writes {"r":0.5}.
struct Circle {
  double r = 0;
  std::optional<std::string> note;
  static constexpr auto kRecord = describe<Circle>("struct variant Shape::Circle", field("r", &Circle::r),
                                                   field("note", &Circle::note).or_default());
};

struct Box {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  static constexpr auto kRecord =
      describe<Box>("struct variant Shape::Box", field("w", &Box::w), field("h", &Box::h).or_default());
};

// Names pair with alternatives by position, "circle" with Circle and "box" with Box. Reordering
// one list alone would tag each shape with the other's name.
struct Shape {
  std::variant<Circle, Box> value;
  static constexpr auto kTagged = tagged("Shape", "type", std::array<std::string_view, 2>{"circle", "box"});
};

struct Holder {
  std::vector<Shape> shapes;
  // No value and a JSON null inside the optional are different states in C++. nlohmann::json keeps
  // object keys sorted, so the input's key order is lost here.
  std::optional<nlohmann::json> any;
  static constexpr auto kRecord =
      describe<Holder>("struct Holder", field("shapes", &Holder::shapes),
                       field("any", &Holder::any).or_default().null_when_absent());
};

}  // namespace libdrov::base::record::sample

namespace libdrov::base::record::sample {

// A server entry in the three forms of an untagged enumeration: explicit (tagged by `type`),
// local and remote, tried in that order.
struct LocalFields {
  std::optional<std::string> desc;
  bool enabled = true;
  std::string command;
  std::vector<std::string> args;
};

// The base holds the members and this type adds only the description. &ExplicitLocal::desc has the
// type of a pointer into LocalFields, so describe is given the record type explicitly.
struct ExplicitLocal : LocalFields {
  static constexpr auto kRecord = describe<ExplicitLocal>(
      "struct variant Explicit::Local", field("desc", &ExplicitLocal::desc).or_default().null_when_absent(),
      field("enabled", &ExplicitLocal::enabled).or_value(true), field("command", &ExplicitLocal::command),
      field("args", &ExplicitLocal::args).or_default());
};

struct RemoteFields {
  std::optional<std::string> desc;
  bool enabled = true;
  std::string url;
};

struct ExplicitRemote : RemoteFields {
  static constexpr auto kRecord = describe<ExplicitRemote>(
      "struct variant Explicit::Remote", field("desc", &ExplicitRemote::desc).or_default().null_when_absent(),
      field("enabled", &ExplicitRemote::enabled).or_value(true), field("url", &ExplicitRemote::url));
};

struct Explicit {
  std::variant<ExplicitLocal, ExplicitRemote> value;
  static constexpr auto kTagged =
      tagged("Explicit", "type", std::array<std::string_view, 2>{"local", "remote"});
};

struct Local : LocalFields {
  static constexpr auto kRecord =
      describe<Local>("struct Local", field("desc", &Local::desc).or_default().null_when_absent(),
                      field("enabled", &Local::enabled).or_value(true), field("command", &Local::command),
                      field("args", &Local::args).or_default());
};

struct Remote : RemoteFields {
  static constexpr auto kRecord =
      describe<Remote>("struct Remote", field("desc", &Remote::desc).or_default().null_when_absent(),
                       field("enabled", &Remote::enabled).or_value(true), field("url", &Remote::url));
};

// Explicit has to come first, since Local and Remote do not deny unknown fields and could take a
// tagged entry as their own. An entry with only `desc`, `enabled` and `url` has no `type` for
// Explicit and no `command` for Local, so it ends as Remote, index 2.
struct Server {
  std::variant<Explicit, Local, Remote> value;
  static constexpr auto kUntagged = untagged("data did not match any variant of untagged enum Server");
};

struct Servers {
  std::map<std::string, Server> servers;
  static constexpr auto kRecord = describe<Servers>("struct Servers", field("servers", &Servers::servers));
};

}  // namespace libdrov::base::record::sample
