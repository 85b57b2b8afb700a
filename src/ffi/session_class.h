// The JavaScript class `Session`: created only by its static `open` (constructing it with `new`
// from JavaScript throws), each instance wrapping the native SessionHandle: the session id, the
// shared agent state of the live session and the object's own pending-confirmation slot.
#pragma once

#include <napi.h>

#include <memory>
#include <string>

#include "session/confirmation.h"
#include "session/manager.h"

namespace libdrov::ffi {

struct SessionHandle {
  std::string session_id;
  std::shared_ptr<session::AgentState> agent;
  session::PendingSlot pending;
};

// The native value behind `this`; throws FailureException ("Failed to unwrap exclusive reference
// of `Session` type from napi value") for any other receiver.
SessionHandle& unwrap_session(Napi::Env env, napi_value self);

}  // namespace libdrov::ffi
