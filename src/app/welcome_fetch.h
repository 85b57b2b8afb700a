// Fetching the welcome document: GET over https from the configuration's `welcome_api` (the
// built-in address when the key is absent) with a cache buster and the client headers, and
// decoding the answer. Blocking; cancellable by `stop`; any thread; nothing is logged or kept.
//
// Failure texts: the configuration load's; "Security error: welcome_api must use HTTPS. Got: {}";
// "failed to parse header value" for a header value holding a control byte other than tab; the
// HTTP client's; "Failed to fetch welcome.json: HTTP {code} {reason}" (a long text of its own for
// 525); "Failed to decode welcome.json (content-type: {}): welcome.json is not valid JSON: {}.
// body_head: {}" with the JSON reader's message and the first 240 characters of the body.
#pragma once

#include <stop_token>
#include <string_view>

#include "app/service_settings.h"
#include "app/welcome_msg.h"
#include "base/error.h"
#include "base/http/message.h"
#include "config/app_config.h"

namespace libdrov::app {

// Accept, X-OS-Version, X-Drovane-Version and X-Device-ID, then X-Default-Model,
// X-Code-Diff-Theme, X-Code-Highlight-Theme and X-Language when the setting is not empty, and
// X-Welcome-Wizard-Done when it is set.
base::http::Headers welcome_headers(const config::AppConfig& config, std::string_view device_id);

base::Result<WelcomeMsg> fetch_welcome_msg(const AppServiceSettings& settings, std::stop_token stop);

}  // namespace libdrov::app
