// The self-update: download a release over https, check its SHA-256 digest, and install it into
// the product's own install (an archive unpacked over its directory, or a single file replacing
// the executable); and the command-line update that runs the update check first. Blocking;
// cancellable by `stop` while downloading; one update at a time (the fixed file names are shared).
//
// Failure texts, in the order of the steps: "Security error: Update URL must use HTTPS."; the HTTP
// client's; "Failed to download update: HTTP {code} {reason}"; those of find_app_install;
// "PERMISSION_DENIED: App directory is read-only"; "PERMISSION_DENIED: Binary file is read-only";
// those of download_to_file; "Integrity check failed: {}"; then those of the installation. Up to
// the verification nothing is left behind; a failed installation leaves update_download.tmp and
// update_extract_tmp for cleanup_update_leftovers.
#pragma once

#include <stop_token>
#include <string_view>

#include "app/service_settings.h"
#include "base/error.h"

namespace libdrov::app {

// Writes "Fetching latest release...", "Extracting archive..." and "Applying update..." lines to
// the settings' output when `progress` is set.
base::Result<void> perform_update(std::string_view url, std::string_view checksum, bool progress,
                                  const AppServiceSettings& settings, std::stop_token stop);

// check_for_update, its three information lines, then "Already up to date." or perform_update with
// progress and "Update successful"; "No release URL" and "No release MD5" when the check gave none.
base::Result<void> run_cli_update(const AppServiceSettings& settings, std::stop_token stop);

}  // namespace libdrov::app
