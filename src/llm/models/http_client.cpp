/*
 * Turns second-based options into the base client's settings and keeps one client, built on first
 * use, for the whole process.
 */
#include "llm/models/http_client.h"

#include <chrono>
#include <limits>
#include <mutex>

#include "base/version.h"

namespace libdrov::llm::models {
namespace {

std::chrono::milliseconds to_millis(std::uint64_t seconds) {
  // Saturate instead of overflowing on absurd settings.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
  // The cut comes before the multiplication, so the product fits: the largest 64-bit input becomes
  // 9223372036854775 seconds, or 9223372036854775000 ms, just under the signed maximum.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, kMax)) * 1000);
}

}  // namespace

base::Result<base::http::Client> build_http_client(const HttpClientOptions& options) {
  base::http::ClientOptions settings;
  settings.user_agent = base::user_agent(options.extra_user_agent.value_or(""));
  settings.timeout = to_millis(options.timeout_secs);
  settings.connect_timeout = to_millis(options.connect_timeout_secs);
  settings.tune_pool = options.tune_pool;
  auto client = base::http::Client::create(std::move(settings));
  if (!client) return base::fail("Failed to build HTTP client: " + client.error().message);
  return client;
}

std::shared_ptr<const base::http::Client> shared_http_client() {
  static std::once_flag once;
  static std::shared_ptr<const base::http::Client> client;
  std::call_once(once, [] {
    auto built = build_http_client({std::nullopt, 600, 600, true});
    // A failed build still stores a default-constructed client, so callers get a non-null pointer.
    client = std::make_shared<const base::http::Client>(built ? std::move(*built) : base::http::Client());
  });
  // Needs no lock: the pointer is written inside call_once alone, which has finished before any
  // caller gets here.
  return client;
}

}  // namespace libdrov::llm::models
