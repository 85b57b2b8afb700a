// Where the top-level values of a tool's argument text lie, found in one pass that decodes and
// copies nothing: for a check that must come before the text is read whole (a size limit on one
// argument). The walk tolerates what reading the arguments repairs (a code fence, control
// characters inside strings, trailing commas, brackets left open after the last value). Pure
// functions; never throw but std::bad_alloc.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace libdrov::llm::tools::builtin {

struct ArgsOutline {
  bool is_array = false;
  // Each value's raw text (a string with its quotes): by key in the object form, in order in
  // the array form.
  std::vector<std::pair<std::string, std::string_view>> members;
  std::vector<std::string_view> elements;

  // Member `key`, or in the array form the element at `index`; none when it is absent or the
  // key is given twice.
  std::optional<std::string_view> value(std::string_view key, std::size_t index) const;
};

// None when the text is no object or array, or a value in it cannot be walked.
std::optional<ArgsOutline> outline_tool_args(std::string_view raw);

// The number of characters the raw text of a string value reads as (an escape, a surrogate pair
// of escapes or a UTF-8 sequence is one); none for any other value or a broken escape.
std::optional<std::size_t> string_value_chars(std::string_view token);
// The text a string value reads as, control characters allowed; none for any other value.
std::optional<std::string> string_value_text(std::string_view token);

}  // namespace libdrov::llm::tools::builtin
