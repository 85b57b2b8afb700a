// libcurl's process-wide set-up, done once before the first handle is made. Any thread may call
// it; concurrent first callers wait for the one initialisation.
#pragma once

namespace libdrov::base::http {

// True when libcurl initialised; false when it could not (then no handle may be made).
bool ensure_curl_initialised();

}  // namespace libdrov::base::http
