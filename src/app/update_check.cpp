/*
 * Decides whether the welcome document offers a newer release for this platform, and fetches the
 * digest published beside it. check_for_update goes from the version comparison to the platform
 * lookup to the checksum request, and returns early with has_update false when either of the first
 * two finds nothing.
 */
#include "app/update_check.h"

#include <fmt/format.h>

#include "app/version_compare.h"
#include "app/welcome_fetch.h"
#include "base/http/body_text.h"
#include "base/unicode.h"
#include "base/version.h"

namespace libdrov::app {
namespace {

constexpr std::chrono::seconds kTimeout{10};
// A checksum file holds a digest and a name; anything longer is not one.
constexpr std::size_t kChecksumBodyLimit = 64 * 1024;

// The checksum file's digest; none when it cannot be had. The file is fetched over https only.
std::optional<std::string> fetch_checksum(const AppServiceSettings& settings, const std::string& release_url,
                                          std::stop_token stop) {
  // An empty release URL also ends here, without a request.
  if (!is_https_url(release_url)) return std::nullopt;
  const base::http::Client client = service_http_client(settings, kTimeout);
  auto response =
      client.send({"GET", fmt::format("{}.sha256", release_url), {}, ""}, stop, kChecksumBodyLimit);
  // A truncated body is refused as a whole, although its first word might look complete.
  if (!response || response->status < 200 || response->status > 299 || response->body_truncated)
    return std::nullopt;
  const auto content_type = base::http::find_header(response->headers, "content-type");
  return checksum_from_text(base::http::decode_body_text(response->body, content_type.value_or("")));
}

}  // namespace

std::string_view platform_key() {
#if defined(__APPLE__) && defined(__aarch64__)
  return "darwin-aarch64";
#elif defined(__APPLE__) && defined(__x86_64__)
  return "darwin-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#else
  return "unsupported";  // no release is made for this target
#endif
}

// Only the first word counts, so further lines are ignored, and blank text gives none. The word's
// form is not checked here; one that is no digest fails later in verify_sha256.
std::optional<std::string> checksum_from_text(std::string_view text) {
  const auto words = base::unicode::split_whitespace(text);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

base::Result<UpdateInfo> check_for_update(const AppServiceSettings& settings, std::stop_token stop) {
  auto msg = fetch_welcome_msg(settings, stop);
  if (!msg) return std::unexpected(msg.error());
  UpdateInfo info;
  // Both versions are filled in before the early returns, so a caller can show them even when
  // there is no update.
  info.current_version = std::string(base::kVersion);
  info.latest_version = msg->latest_version;
  if (!compare_app_versions(msg->latest_version, base::kVersion)) return info;
  // A platform without an entry in the document is reported as no update, not as an error.
  const auto release = msg->latest_release.find(std::string(platform_key()));
  if (release == msg->latest_release.end()) return info;
  info.has_update = true;
  info.release_url = strip_backquotes(release->second);
  // A checksum that cannot be had does not fail the check: has_update stays true and
  // release_checksum stays empty, which the caller has to handle.
  info.release_checksum = fetch_checksum(settings, *info.release_url, stop);
  return info;
}

}  // namespace libdrov::app
