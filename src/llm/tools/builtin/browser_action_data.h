// The data object core_browser reports for one action, made from the worker's `result`: the fixed
// members of the action (null where the worker sent none), extracted text cut to 20000 and
// evaluated strings to 5000 characters; other members of the worker's answer are dropped. Pure;
// never fails.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace libdrov::llm::tools::builtin {

inline constexpr std::size_t kExtractMaxChars = 20000;
inline constexpr std::size_t kEvaluateMaxChars = 5000;

// `action` is one of the nine supported names, lower-cased; `result` any JSON value (a
// non-object counts as an object without members). The object's keys are in ascending order.
nlohmann::json run_browser_action(std::string_view action, nlohmann::json result);

}  // namespace libdrov::llm::tools::builtin
