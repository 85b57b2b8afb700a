// The session subscriber of the binding: a thread-safe function over the JavaScript callback with
// an unbounded queue, referenced so the event loop stays alive while a session has a subscriber.
// `deliver` queues a copy of the event from any thread without waiting; on the JavaScript thread
// the event becomes a CoreEvent object and the callback is called with (null, event). A callback
// that throws raises an uncaught exception of the process. Dropping the last handle releases the
// function; an environment that ends first makes later deliveries no-ops.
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
