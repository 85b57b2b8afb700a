/*
 * The outcome of the first call is kept, so a failed initialisation is never tried again.
 */
#include "base/http/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace libdrov::base::http {

bool ensure_curl_initialised() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace libdrov::base::http
