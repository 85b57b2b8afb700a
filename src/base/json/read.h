// Strict JSON text to `nlohmann::json`, reading as serde_json reads a generic value: numbers keep
// their kind (unsigned, signed, float), nesting stops at 128 levels, and a failure's message is
// serde_json's "message at line L column C". Never throws; the text need only outlive the call.
// Record readers have their own handling of repeated keys; this one is for generic values.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "base/error.h"

namespace libdrov::base::json {

enum class DuplicateKeys {
  KeepLast,  // a repeated key keeps the later value, as serde_json's generic value does
  Fail,      // "duplicate key `k`" at the place reading stopped after the repeated key
};

struct ReadOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::KeepLast;
};

Result<nlohmann::json> parse(std::string_view text, ReadOptions options = {});

}  // namespace libdrov::base::json
