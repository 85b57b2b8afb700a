// Hiding known secret values (provider keys) wherever they appear in a text. Pure; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace libdrov::base::text {

inline constexpr std::string_view kSecretMask = "***";

// Values shorter than this are not secrets worth masking: every occurrence of a short value
// ("1", "true", a word) would be cut out of ordinary text, and no provider issues keys that
// short. Real keys run from some 20 to over 100 characters.
inline constexpr std::size_t kMinSecretLength = 8;

// Whether `value`, without surrounding white space, is long enough to be masked.
bool is_maskable_secret(std::string_view value);

// `text` with every stretch covered by an occurrence of one of the maskable `secrets` (trimmed)
// replaced by one "***". Occurrences that overlap or touch, of one secret or of several, form one
// stretch, so no part of any secret is left showing.
std::string mask_secret_values(std::string_view text, std::span<const std::string> secrets);

}  // namespace libdrov::base::text
