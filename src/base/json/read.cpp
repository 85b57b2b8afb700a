/*
 * Turns JSON text into a generic value by recursive descent over one shared cursor, which holds
 * the read position and the count of open brackets. The entry point builds a reader for a single
 * text, reads one value, then checks that nothing but white space follows. Each value is chosen by
 * its first byte, and arrays and objects come back to the same step for their items. Failures
 * travel up as results, and become message text only at the entry point.
 */
#include "base/json/read.h"

#include <exception>
#include <string>
#include <utility>

#include "base/json/cursor.h"

namespace libdrov::base::json {
namespace {

using nlohmann::json;

class ValueReader {
 public:
  ValueReader(std::string_view text, ReadOptions options) : cursor_(text), options_(options) {}

  ReadResult<json> read_document() {
    auto value = read_value();
    if (!value) return value;
    if (auto end = cursor_.end(); !end) return std::unexpected(end.error());
    return value;
  }

 private:
  // Recurses through container, so the depth check in Cursor::enter also bounds the call stack:
  // with the default limit, 127 levels nest and the 128th bracket fails. The peeked byte is not
  // consumed here; each branch eats it or hands it on.
  ReadResult<json> read_value() {
    const auto peek = cursor_.peek_non_ws();
    if (!peek) return std::unexpected(cursor_.peek_error(ErrorCode::EofWhileParsingValue));
    switch (*peek) {
      case 'n': return ident("ull", json(nullptr));
      case 't': return ident("rue", json(true));
      case 'f': return ident("alse", json(false));
      case '"': {
        cursor_.eat();
        auto s = cursor_.parse_string();
        if (!s) return std::unexpected(std::move(s.error()));
        return json(std::move(*s));
      }
      case '[': return container(&ValueReader::read_array_items, &Cursor::end_array);
      case '{': return container(&ValueReader::read_object_items, &Cursor::end_object);
      default: break;
    }
    if (*peek == '-' || (*peek >= '0' && *peek <= '9')) {
      const auto n = cursor_.parse_number();
      if (!n) return std::unexpected(n.error());
      // The type of the field passed picks the kind of the JSON number, so 7 stays unsigned, -7
      // signed and 7.0 a float.
      switch (n->kind) {
        case Number::Kind::Unsigned: return json(n->u);
        case Number::Kind::Signed: return json(n->i);
        case Number::Kind::Float: return json(n->f);
      }
    }
    return std::unexpected(cursor_.peek_error(ErrorCode::ExpectedSomeValue));
  }

  ReadResult<json> ident(std::string_view rest, json value) {
    cursor_.eat();
    if (auto r = cursor_.parse_ident(rest); !r) return std::unexpected(r.error());
    return value;
  }

  // As serde_json does, the closing bracket is always looked for, even after a failure inside;
  // the inner failure wins, and one without a position gets the place where that look stopped.
  ReadResult<json> container(ReadResult<void> (ValueReader::*items)(json&),
                             ReadResult<void> (Cursor::*close)()) {
    // Must run before the bracket is eaten, because the cursor reports a depth failure at the
    // bracket itself. A failed enter returns without calling leave.
    if (auto r = cursor_.enter(); !r) return std::unexpected(r.error());
    cursor_.eat();
    json value;
    const auto inner = (this->*items)(value);
    const auto closed = (cursor_.*close)();
    cursor_.leave();
    if (!inner) return std::unexpected(cursor_.fix_position(inner.error()));
    if (!closed) return std::unexpected(closed.error());
    return value;
  }

  ReadResult<void> read_array_items(json& out) {
    out = json::array();
    auto& items = out.get_ref<json::array_t&>();
    for (bool first = true;; first = false) {
      const auto more = cursor_.next_element(first);
      if (!more) return std::unexpected(more.error());
      // The ']' is still unread here; container consumes it through the close function.
      if (!*more) return {};
      auto item = read_value();
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
  }

  ReadResult<void> read_object_items(json& out) {
    out = json::object();
    auto& members = out.get_ref<json::object_t&>();
    for (bool first = true;; first = false) {
      const auto more = cursor_.next_key(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      cursor_.eat();
      auto key = cursor_.parse_string();
      if (!key) return std::unexpected(std::move(key.error()));
      // try_emplace leaves the key alone when it is already there, so the message can name it.
      const auto [slot, inserted] = members.try_emplace(std::move(*key));
      // Checked before the colon and value are read, so a repeated key fails even if its value is
      // malformed. The error carries no position; the innermost container supplies it, and outer
      // ones leave it unchanged.
      if (!inserted && options_.duplicate_keys == DuplicateKeys::Fail) {
        return std::unexpected(ReadError{"duplicate key `" + *key + "`", std::nullopt});
      }
      if (auto colon = cursor_.object_colon(); !colon) return std::unexpected(colon.error());
      auto value = read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      // Overwrites the null placed by try_emplace or, for a repeated key, the earlier value:
      // {"a":1,"a":2} gives a = 2.
      slot->second = std::move(*value);
    }
  }

  Cursor cursor_;
  ReadOptions options_;
};

}  // namespace

Result<nlohmann::json> parse(std::string_view text, ReadOptions options) {
  try {
    ValueReader reader(text, options);
    auto value = reader.read_document();
    if (!value) return fail(value.error().text());
    return std::move(*value);
  } catch (const std::exception& e) {
    // Only allocation can throw here; the text is too large to hold as a value.
    return fail(std::string("out of memory while reading JSON: ") + e.what());
  }
}

}  // namespace libdrov::base::json
