// The texts compiled into the library from resources/ (the default configuration and the
// catalogues). They live for the whole process and never change.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace libdrov::catalogue {

struct EmbeddedText {
  std::string_view name;  // the file name, e.g. "Config.toml"
  std::string_view text;
};

const std::vector<EmbeddedText>& embedded_texts();

// The text compiled in under `name`, or none when there is no such file.
std::optional<std::string_view> embedded_text(std::string_view name);

}  // namespace libdrov::catalogue
