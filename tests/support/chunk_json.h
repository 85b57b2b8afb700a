// Stream items in the short JSON form tests write: only the members that have a value, without
// an empty choice list or a choice index of 0, e.g. {"choices":[{"delta":{"content":"Hi"}}]}.
#pragma once

#include <nlohmann/json.hpp>

#include "llm/models/chat_chunk.h"

namespace libdrov::test {

namespace detail {

inline void drop_nulls(nlohmann::json& value) {
  if (value.is_array()) {
    for (nlohmann::json& element : value) drop_nulls(element);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (it->is_null()) {
      it = value.erase(it);
    } else {
      drop_nulls(*it);
      ++it;
    }
  }
}

}  // namespace detail

inline nlohmann::json sparse_json(const llm::models::ChatChunk& chunk) {
  nlohmann::json out = llm::models::to_json(chunk);
  detail::drop_nulls(out);
  nlohmann::json& choices = out["choices"];
  for (nlohmann::json& choice : choices) {
    if (choice["index"] == 0) choice.erase("index");
  }
  if (choices.empty()) out.erase("choices");
  return out;
}

}  // namespace libdrov::test
