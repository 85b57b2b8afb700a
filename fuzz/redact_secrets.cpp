// The masking of key-like values in texts that leave a session: any bytes in, no crash, valid
// UTF-8 kept valid, and no key prefix or armour opening left in what comes out (a mask is always
// "REDACTED", which neither starts nor ends a prefix, so no mask can make a new one).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/redact_secrets.h"
#include "base/unicode.h"
#include "fuzz_input.h"

using namespace libdrov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string masked = base::text::redact_secrets(std::string(text));
  if (base::unicode::is_valid_utf8(text))
    fuzz::require(base::unicode::is_valid_utf8(masked), "UTF-8 stays valid");
  constexpr std::array<std::string_view, 4> kPrefixes = {"sk-", "AKIA", "AIza", "-----BEGIN "};
  for (std::string_view prefix : kPrefixes) {
    fuzz::require(masked.find(prefix) == std::string::npos, "no key prefix is left");
  }
  return 0;
}
