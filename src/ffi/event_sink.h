// The session subscriber of the binding: a thread-safe function over the JavaScript callback with
// an unbounded queue, referenced so the event loop stays alive while a session has a subscriber.
// `deliver` queues a copy of the event from any thread without waiting; one call of the function
// then hands every waiting event over in order, each as a CoreEvent object with the callback
// called (null, event). A callback that throws raises an uncaught exception of the process and the
// next events still follow. Dropping the last handle releases the function (what waits is still
// delivered); an environment that ends first makes later deliveries no-ops.
#pragma once

#include <napi.h>

#include <memory>

#include "session/core_event.h"

namespace libdrov::ffi {

// Throws FailureException (the status Node-API reported, empty message) when `callback` is not a
// function.
std::shared_ptr<session::EventSink> make_node_event_sink(Napi::Env env, Napi::Value callback);

// The JavaScript form of an event: keys in the fixed order, absent ones left out.
Napi::Object core_event_to_js(Napi::Env env, const session::CoreEvent& event);

}  // namespace libdrov::ffi
