// Hands a batch of events to a subscriber through a JavaScript function, compiled once per
// environment, that builds the event objects (the keys and their order of core_event_to_js) from
// a number array filled in place and the batch's strings joined into one, and calls the subscriber
// for each: building objects in JavaScript costs a fraction of building them property by property
// through Node-API. JavaScript thread only.
#pragma once

#include <napi.h>

#include <vector>

#include "session/core_event.h"

namespace libdrov::ffi {

// Calls `callback` with (null, event) for each event, in order. A callback that throws raises an
// uncaught exception of the process and the next events still follow. Returns false, having
// called nothing, when the batch cannot be handed over this way (the caller then builds the
// objects itself).
bool deliver_batch_in_js(napi_env env, napi_value callback, const std::vector<session::CoreEvent>& batch);

}  // namespace libdrov::ffi
