// The process-wide copy of the latest welcome document, which the front end reads synchronously.
// A refresh fetches a new document and swaps it in; a failed refresh keeps what was there, and
// nothing ever expires. Any thread; the lock is held only for the swap and for a copy.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>

#include "app/service_settings.h"
#include "app/welcome_msg.h"
#include "base/error.h"

namespace libdrov::app {

class WelcomeMsgCache {
 public:
  void store(WelcomeMsg msg);
  std::optional<WelcomeMsg> read() const;

 private:
  mutable std::mutex mutex_;
  std::optional<WelcomeMsg> slot_;  // guarded by mutex_
};

// The one cache of the process, empty until its first successful refresh.
WelcomeMsgCache& welcome_msg_cache();

// The refresh: fetch_welcome_msg, then `has_update` set to whether `latest_version` is newer than
// the running version, then stored in `cache`. Fails with the fetch's failure (blocking,
// cancellable by `stop`).
base::Result<void> cached_welcome_msg(WelcomeMsgCache& cache, const AppServiceSettings& settings,
                                      std::stop_token stop);

// The cached document in its written form, or none before a successful refresh.
std::optional<std::string> cached_welcome_msg_json(const WelcomeMsgCache& cache);

}  // namespace libdrov::app
