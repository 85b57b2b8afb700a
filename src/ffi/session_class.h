// The JavaScript class `Session`: created only by its static `open` (constructing it with `new`
// from JavaScript throws), each instance wrapping the native session::LiveSession: the session
// id, the shared agent state of the live session and the object's own pending-confirmation slot.
#pragma once

#include <napi.h>

#include "session/live_session.h"

namespace libdrov::ffi {

// The native value behind `this`; throws FailureException ("Failed to unwrap exclusive reference
// of `Session` type from napi value") for any other receiver.
const session::LiveSession& unwrap_session(Napi::Env env, napi_value self);

}  // namespace libdrov::ffi
