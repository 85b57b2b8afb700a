// The asynchronous call frame: the body runs as a task of the shared runtime and its outcome
// settles a Promise on the JavaScript thread through a thread-safe function, exactly once. The
// thread-safe function keeps the event loop alive until then. Arguments must have been read
// (and conversion failures thrown) before start_async is called.
#pragma once

#include <napi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/runtime/runtime.h"
#include "ffi/failure.h"

namespace libdrov::ffi {

namespace detail {

// Runs on the JavaScript thread with the deferred of the call; never throws.
using Settle = std::move_only_function<void(Napi::Env env, napi_deferred deferred)>;

// Creates the Promise and its thread-safe function; throws FailureException when Node-API
// refuses. `post` hands the settle step over (from any thread) and releases the function.
struct AsyncCall {
  napi_value promise = nullptr;
  std::function<void(Settle)> post;
};
AsyncCall make_async_call(Napi::Env env, const char* resource_name);

// Resolves or rejects, with the fallbacks of the frame for a failed conversion or resolve.
void settle_with(Napi::Env env, napi_deferred deferred,
                 const std::function<Napi::Value(Napi::Env)>& make_value);
void reject_with(Napi::Env env, napi_deferred deferred, const NapiFailure& failure);

// The message of a task that ended by throwing: a thrown text is kept, anything else is
// "Panic in async function".
std::string panic_message();

}  // namespace detail

// `body` runs on a worker thread and returns base::Result<T>; `convert(env, T&&)` (`convert(env)`
// for base::Result<void>) builds the JavaScript value on the JavaScript thread (it may throw FailureException
// or Napi::Error, which rejects the Promise). `on_settled` runs on the JavaScript thread after settling.
template <class Body, class Convert>
Napi::Value start_async(Napi::Env env, const char* resource_name, Body body, Convert convert,
                        std::function<void(Napi::Env)> on_settled = {}) {
  detail::AsyncCall call = detail::make_async_call(env, resource_name);
  base::runtime::Runtime::shared().workers().post([body = std::move(body), convert = std::move(convert),
                                                   on_settled = std::move(on_settled),
                                                   post = std::move(call.post)]() mutable {
    using Outcome = decltype(body());
    std::optional<Outcome> outcome;
    std::string panic;
    try {
      outcome.emplace(body());
    } catch (...) {
      panic = detail::panic_message();
    }
    post([outcome = std::move(outcome), panic = std::move(panic), convert = std::move(convert),
          on_settled = std::move(on_settled)](Napi::Env js_env, napi_deferred deferred) mutable {
      if (!outcome) {
        detail::reject_with(js_env, deferred, {napi_generic_failure, panic});
      } else if (!*outcome) {
        detail::reject_with(js_env, deferred, {napi_generic_failure, outcome->error().message});
      } else {
        detail::settle_with(js_env, deferred, [&](Napi::Env e) {
          if constexpr (std::is_void_v<typename Outcome::value_type>) {
            return convert(e);
          } else {
            return convert(e, std::move(**outcome));
          }
        });
      }
      if (on_settled) on_settled(js_env);
    });
  });
  return Napi::Value(env, call.promise);
}

}  // namespace libdrov::ffi
