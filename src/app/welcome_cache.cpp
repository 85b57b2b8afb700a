/*
 * A refresh fetches and compares with no lock held, and only then swaps the finished document in.
 * Readers work on their own copy, so writing it as JSON doesn't hold up a refresh.
 */
#include "app/welcome_cache.h"

#include <utility>

#include "app/version_compare.h"
#include "app/welcome_fetch.h"
#include "base/version.h"

namespace libdrov::app {

void WelcomeMsgCache::store(WelcomeMsg msg) {
  std::optional<WelcomeMsg> old;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  old = std::exchange(slot_, std::move(msg));
}

std::optional<WelcomeMsg> WelcomeMsgCache::read() const {
  std::lock_guard lock(mutex_);
  return slot_;
}

WelcomeMsgCache& welcome_msg_cache() {
  static WelcomeMsgCache cache;
  return cache;
}

base::Result<void> cached_welcome_msg(WelcomeMsgCache& cache, const AppServiceSettings& settings,
                                      std::stop_token stop) {
  auto msg = fetch_welcome_msg(settings, stop);
  if (!msg) return std::unexpected(msg.error());
  // Overwritten before the store, so no reader ever sees the flag as the service sent it. A failed
  // fetch has already returned above and leaves the slot untouched.
  msg->has_update = compare_app_versions(msg->latest_version, base::kVersion);
  cache.store(std::move(*msg));
  return {};
}

std::optional<std::string> cached_welcome_msg_json(const WelcomeMsgCache& cache) {
  auto msg = cache.read();
  if (!msg) return std::nullopt;
  return welcome_msg_to_json(*msg);
}

}  // namespace libdrov::app
