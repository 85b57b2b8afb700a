// The request records of the built-in tools as their arguments are read: member names, kinds
// and defaults, and how many elements the array form of each may hold. Plain values.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "base/record/field.h"
#include "base/record/read.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {

// Readers of the lenient value kinds; each refuses with a reason that stays in the cause only.
namespace arg_kinds {

using base::record::Found;
using base::record::Read;

// true/false, or a string that lower-cases (untrimmed) to true, yes, 1, false, no or 0.
struct LenientFlag {
  template <typename Src>
  static Read<bool> read(Src& src) {
    return src.template scalar<bool>("a boolean", [](Found&& f) -> Read<bool> {
      if (f.kind == Found::Kind::Bool) return f.b;
      if (f.kind == Found::Kind::String) {
        const std::string lower = base::unicode::to_lower(f.s);
        if (lower == "true" || lower == "yes" || lower == "1") return true;
        if (lower == "false" || lower == "no" || lower == "0") return false;
        return base::record::failure("invalid boolean string: " + f.s);
      }
      return base::record::failure(base::record::invalid_type(f, "a boolean"));
    });
  }
};

// A whole number 0..2^64-1 without fraction or exponent, or a string of an optional "+" and
// decimal digits in that range.
struct Count {
  template <typename Src>
  static Read<std::uint64_t> read(Src& src) {
    return src.template scalar<std::uint64_t>("u64", [](Found&& f) -> Read<std::uint64_t> {
      if (f.kind == Found::Kind::Unsigned) return f.u;
      if (f.kind == Found::Kind::String) {
        std::string_view digits = f.s;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        bool all_digits = !digits.empty();
        for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
        std::uint64_t v = 0;
        if (all_digits) {
          auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
          if (ec == std::errc{} && end == digits.data() + digits.size()) return v;
        }
        return base::record::failure("invalid digit string: " + f.s);
      }
      return base::record::failure(base::record::invalid_type(f, "u64"));
    });
  }
};

}  // namespace arg_kinds

struct CoreViewRequest {
  std::string file_path;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  static constexpr std::size_t kMinArray = 1, kMaxArray = 3;
  static constexpr auto kRecord = base::record::describe<CoreViewRequest>(
      "struct CoreViewRequest", base::record::field("file_path", &CoreViewRequest::file_path),
      base::record::field("offset", &CoreViewRequest::offset).read_with<arg_kinds::Count>().or_default(),
      base::record::field("limit", &CoreViewRequest::limit).read_with<arg_kinds::Count>().or_default());
};

struct CoreEditRequest {
  std::string file_path;
  std::string old_string;
  std::string new_string;
  static constexpr std::size_t kMinArray = 1, kMaxArray = 3;
  static constexpr auto kRecord = base::record::describe<CoreEditRequest>(
      "struct CoreEditRequest", base::record::field("file_path", &CoreEditRequest::file_path),
      base::record::field("old_string", &CoreEditRequest::old_string).or_default(),
      base::record::field("new_string", &CoreEditRequest::new_string).or_default());
};

struct CoreWriteRequest {
  std::string file_path;
  std::string content;
  bool append = false;
  static constexpr std::size_t kMinArray = 2, kMaxArray = 3;
  static constexpr auto kRecord = base::record::describe<CoreWriteRequest>(
      "struct CoreWriteRequest", base::record::field("file_path", &CoreWriteRequest::file_path),
      base::record::field("content", &CoreWriteRequest::content),
      base::record::field("append", &CoreWriteRequest::append).or_default());
};

struct CoreLsArgs {
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> ignore;
  static constexpr std::size_t kMinArray = 0, kMaxArray = 2;
  static constexpr auto kRecord = base::record::describe<CoreLsArgs>(
      "struct CoreLsArgs", base::record::field("path", &CoreLsArgs::path).or_default(),
      base::record::field("ignore", &CoreLsArgs::ignore).or_default());
};

struct CoreGlobRequest {
  std::string pattern;
  std::optional<std::string> path;
  static constexpr std::size_t kMinArray = 2, kMaxArray = 2;
  static constexpr auto kRecord = base::record::describe<CoreGlobRequest>(
      "struct CoreGlobRequest", base::record::field("pattern", &CoreGlobRequest::pattern),
      base::record::field("path", &CoreGlobRequest::path).or_default());
};

struct CoreGrepRequest {
  std::string pattern;
  bool literal_text = false;
  std::optional<std::string> path;
  std::optional<std::string> include;
  std::uint64_t context_after = 0;
  std::uint64_t context_before = 0;
  static constexpr std::size_t kMinArray = 4, kMaxArray = 6;
  static constexpr auto kRecord = base::record::describe<CoreGrepRequest>(
      "struct CoreGrepRequest", base::record::field("pattern", &CoreGrepRequest::pattern),
      base::record::field("literal_text", &CoreGrepRequest::literal_text)
          .read_with<arg_kinds::LenientFlag>()
          .or_default(),
      base::record::field("path", &CoreGrepRequest::path).or_default(),
      base::record::field("include", &CoreGrepRequest::include).or_default(),
      base::record::field("context_after", &CoreGrepRequest::context_after)
          .read_with<arg_kinds::Count>()
          .or_default(),
      base::record::field("context_before", &CoreGrepRequest::context_before)
          .read_with<arg_kinds::Count>()
          .or_default());
};

enum class TodoStatus : std::uint8_t { Pending, InProgress, Completed };
constexpr auto record_names(TodoStatus) {
  return std::array<std::string_view, 3>{"pending", "in_progress", "completed"};
}

struct TodoItem {
  std::string content;
  TodoStatus status = TodoStatus::Pending;
  std::string active_form;
  static constexpr auto kRecord =
      base::record::describe<TodoItem>("struct TodoItem", base::record::field("content", &TodoItem::content),
                                       base::record::field("status", &TodoItem::status),
                                       base::record::field("activeForm", &TodoItem::active_form));
  friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

namespace arg_kinds {

// An array of to-do items, or a string holding one in JSON (white space around it allowed).
struct TodoList {
  template <typename Src>
  static Read<std::vector<TodoItem>> read(Src& src) {
    auto value = src.any();
    if (!value) return std::unexpected(std::move(value.error()));
    std::string text;
    if (value->is_string()) {
      text = std::string(base::unicode::trim(value->template get_ref<const std::string&>()));
    } else if (value->is_array()) {
      text = base::json::write(*value);
    } else {
      return base::record::failure("invalid type: expected a list of to-do items");
    }
    auto items = base::record::read_json<std::vector<TodoItem>>(text);
    if (!items) return base::record::failure(items.error().message);
    return std::move(*items);
  }
};

}  // namespace arg_kinds

struct CoreTodoWriteRequest {
  std::vector<TodoItem> todos;
  static constexpr std::size_t kMinArray = 1, kMaxArray = 1;
  static constexpr auto kRecord = base::record::describe<CoreTodoWriteRequest>(
      "struct CoreTodoWriteRequest",
      base::record::field("todos", &CoreTodoWriteRequest::todos).read_with<arg_kinds::TodoList>());
};

struct CoreUseSkillRequest {
  std::string skill_name;
  std::optional<std::string> request;
  static constexpr std::size_t kMinArray = 2, kMaxArray = 2;
  static constexpr auto kRecord = base::record::describe<CoreUseSkillRequest>(
      "struct CoreUseSkillRequest", base::record::field("skill_name", &CoreUseSkillRequest::skill_name),
      base::record::field("request", &CoreUseSkillRequest::request).or_default());
};

struct CoreBashRequest {
  std::string command;
  std::optional<std::string> workdir;
  std::optional<std::uint64_t> timeout;
  // Only the array form can set this; the runtime's confirmation is the flag parsed beside it.
  bool confirmed = false;
  std::optional<std::string> session_id;
  static constexpr std::size_t kMinArray = 1, kMaxArray = 5;
  static constexpr auto kRecord = base::record::describe<CoreBashRequest>(
      "struct CoreBashRequest", base::record::field("command", &CoreBashRequest::command),
      base::record::field("workdir", &CoreBashRequest::workdir).or_default(),
      base::record::field("timeout", &CoreBashRequest::timeout).read_with<arg_kinds::Count>().or_default(),
      base::record::field("confirmed", &CoreBashRequest::confirmed).or_default(),
      base::record::field("session_id", &CoreBashRequest::session_id).or_default());
};

struct CoreFetchRequest {
  std::string url;
  std::string format;
  std::uint64_t timeout = 30000;
  static constexpr std::size_t kMinArray = 2, kMaxArray = 3;
  static constexpr auto kRecord = base::record::describe<CoreFetchRequest>(
      "struct CoreFetchRequest", base::record::field("url", &CoreFetchRequest::url),
      base::record::field("format", &CoreFetchRequest::format),
      base::record::field("timeout", &CoreFetchRequest::timeout)
          .read_with<arg_kinds::Count>()
          .or_value(std::uint64_t{30000}));
};

struct CoreBrowserRequest {
  std::string action;
  std::optional<std::string> session_id;
  std::optional<std::string> session_namespace;
  std::optional<std::string> url;
  std::optional<std::string> selector;
  std::optional<std::string> text;
  std::optional<std::uint64_t> timeout_ms;
  nlohmann::json args;
  static constexpr std::size_t kMinArray = 1, kMaxArray = 8;
  static constexpr auto kRecord = base::record::describe<CoreBrowserRequest>(
      "struct CoreBrowserRequest", base::record::field("action", &CoreBrowserRequest::action),
      base::record::field("session_id", &CoreBrowserRequest::session_id).or_default(),
      base::record::field("session_namespace", &CoreBrowserRequest::session_namespace).or_default(),
      base::record::field("url", &CoreBrowserRequest::url).or_default(),
      base::record::field("selector", &CoreBrowserRequest::selector).or_default(),
      base::record::field("text", &CoreBrowserRequest::text).or_default(),
      base::record::field("timeout_ms", &CoreBrowserRequest::timeout_ms).or_default(),
      base::record::field("args", &CoreBrowserRequest::args).or_default());
};

struct CoreDiagnosticsRequest {
  std::string file_path;
  static constexpr std::size_t kMinArray = 0, kMaxArray = 1;
  static constexpr auto kRecord = base::record::describe<CoreDiagnosticsRequest>(
      "struct CoreDiagnosticsRequest",
      base::record::field("file_path", &CoreDiagnosticsRequest::file_path).or_default());
};

}  // namespace libdrov::llm::tools::builtin
