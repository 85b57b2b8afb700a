// The update check: a fresh welcome document (the cache is neither read nor filled) tells whether
// a release newer than the running one exists for this build's platform, and the file beside that
// release, its URL followed by ".sha256", gives the digest the download must have. Blocking;
// cancellable by `stop`; any thread. Its only failures are those of fetch_welcome_msg.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/service_settings.h"
#include "base/error.h"

namespace libdrov::app {

struct UpdateInfo {
  bool has_update = false;  // a newer version is advertised and has a release for this platform
  std::string current_version;
  std::string latest_version;                   // as the document sent it
  std::optional<std::string> release_url;       // only with has_update; may be empty
  std::optional<std::string> release_checksum;  // only with has_update, when the file gave one
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The key of this build's target in `latest_release`: "darwin-aarch64", "linux-x86_64", ...
std::string_view platform_key();

// The first word of a checksum file's text ("{digest}  {file name}" gives the digest).
std::optional<std::string> checksum_from_text(std::string_view text);

base::Result<UpdateInfo> check_for_update(const AppServiceSettings& settings, std::stop_token stop);

}  // namespace libdrov::app
