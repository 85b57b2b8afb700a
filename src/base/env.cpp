#include "base/env.h"

#include <cstdlib>

#include "base/unicode.h"

namespace libdrov::base {

std::optional<std::string> env_var_nonblank(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!unicode::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = unicode::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace libdrov::base
