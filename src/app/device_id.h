// The device identity: 32 lower-case hexadecimal digits naming this computer, kept in the file
// `device_id` of the per-user `.drov` directory. Obtaining it never fails and reports nothing.
// Blocking (reads a file, may run a child process and write the file); any thread, no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::app {

// Where a first identity is sought before one is made at random. Tests point these elsewhere.
struct DeviceIdSources {
  // Run with "-rd1 -c IOPlatformExpertDevice" when it is found (an absolute path, or a name
  // looked up in PATH); its IOPlatformUUID line holds the platform id.
  std::string ioreg_program = "ioreg";
  // Read when the program above is not found: the operating system's machine id.
  std::filesystem::path machine_id_file = "/etc/machine-id";
};

// The stored identity when the file holds a valid one; otherwise the platform id, or a random
// version-4 UUID, which is then written to the file (a failed write is ignored).
std::string load_or_create_device_id();
std::string load_or_create_device_id(const DeviceIdSources& sources);

// Writes the identity to the file, creating its directory. Failures: "Failed to create parent
// dir: {}", "Failed to create device ID file at {}", "Failed to write device ID to {}".
base::Result<void> write_device_id(std::string_view id);

// The file the identity is kept in.
std::filesystem::path device_id_path();

// The identity in `text` (white space around it allowed, upper case lowered), when it is one.
std::optional<std::string> parse_device_id(std::string_view text);

// The value between the first and last double quote of the first line of `output` that holds
// "IOPlatformUUID" and two quotes; none when there is no such line.
std::optional<std::string> platform_uuid_from_ioreg(std::string_view output);

// The platform id: from the ioreg program when it is found, else derived from the machine id;
// a candidate that is not 32 hexadecimal digits (after removing "-") gives none.
std::optional<std::string> query_platform_id(const DeviceIdSources& sources);

}  // namespace libdrov::app
