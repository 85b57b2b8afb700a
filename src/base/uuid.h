// Version-4 UUIDs from the operating system's entropy (OpenSSL's generator). Never fails: when
// no random bytes can be had, the bytes are mixed from the clock, the process id and a counter.
// Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace libdrov::base {

using UuidBytes = std::array<std::uint8_t, 16>;

// 16 random bytes with the version set to 4 and the RFC 4122 variant.
UuidBytes random_uuid_v4();
// The bytes with the version and variant bits of a version-4 UUID set.
UuidBytes as_uuid_v4(UuidBytes bytes);

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case.
std::string uuid_hyphenated(const UuidBytes& bytes);
// The same 32 lower-case hexadecimal digits without hyphens.
std::string uuid_simple(const UuidBytes& bytes);

// A fresh random UUID in hyphenated form.
inline std::string new_uuid_v4() { return uuid_hyphenated(random_uuid_v4()); }

}  // namespace libdrov::base
