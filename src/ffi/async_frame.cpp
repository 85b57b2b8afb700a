#include "ffi/async_frame.h"

#include <exception>
#include <memory>
#include <mutex>

namespace libdrov::ffi::detail {
namespace {

// The function as the task sees it. An environment that ends (a worker thread terminated) frees
// its functions whether or not their tasks have posted; the finaliser empties this first, so a
// task that ends later drops its outcome instead of calling a freed function.
struct CallLink {
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;  // guarded by mutex; null once finalised
};

struct CallState {
  napi_deferred deferred = nullptr;
  std::shared_ptr<CallLink> link = std::make_shared<CallLink>();
};

// The thread-safe function's JavaScript-thread callback: runs one settle step. With env null
// the environment is going away and the step is dropped unrun.
void call_js(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Settle> settle(static_cast<Settle*>(data));
  auto* state = static_cast<CallState*>(context);
  if (env == nullptr || settle == nullptr) return;
  Napi::HandleScope scope(env);
  try {
    (*settle)(Napi::Env(env), state->deferred);
  } catch (...) {
    // Settling never throws by construction; a fault here must not reach Node.
  }
}

void finalize_state(napi_env, void* data, void*) {
  std::unique_ptr<CallState> state(static_cast<CallState*>(data));
  std::lock_guard lock(state->link->mutex);
  state->link->tsfn = nullptr;
}

}  // namespace

AsyncCall make_async_call(Napi::Env env, const char* resource_name) {
  auto state = std::make_unique<CallState>();
  napi_value promise = nullptr;
  if (napi_status status = napi_create_promise(env, &state->deferred, &promise); status != napi_ok) {
    raise(status, "Failed to create promise");
  }
  napi_value name = nullptr;
  if (napi_status status = napi_create_string_utf8(env, resource_name, NAPI_AUTO_LENGTH, &name);
      status != napi_ok) {
    raise(status, "Failed to create resource name");
  }
  CallState* raw = state.get();
  std::shared_ptr<CallLink> link = raw->link;
  if (napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, raw,
                                                           finalize_state, raw, call_js, &link->tsfn);
      status != napi_ok) {
    raise(status, "Failed to create threadsafe function");
  }
  state.release();  // owned by the thread-safe function's finaliser from here on
  AsyncCall call;
  call.promise = promise;
  call.post = [link = std::move(link)](Settle settle) {
    auto data = std::make_unique<Settle>(std::move(settle));  // dropped after the lock when not handed over
    std::lock_guard lock(link->mutex);
    if (link->tsfn == nullptr) return;
    if (napi_call_threadsafe_function(link->tsfn, data.get(), napi_tsfn_blocking) == napi_ok) data.release();
    napi_release_threadsafe_function(link->tsfn, napi_tsfn_release);
  };
  return call;
}

void reject_with(Napi::Env env, napi_deferred deferred, const NapiFailure& failure) {
  napi_value error = failure_to_js(env, failure);
  napi_reject_deferred(env, deferred, error);
}

void settle_with(Napi::Env env, napi_deferred deferred,
                 const std::function<Napi::Value(Napi::Env)>& make_value) {
  try {
    Napi::Value value = make_value(env);
    if (napi_status status = napi_resolve_deferred(env, deferred, value); status != napi_ok) {
      reject_with(env, deferred, {status, "Resolve deferred value failed"});
    }
  } catch (const FailureException& e) {
    if (env.IsExceptionPending()) {
      napi_reject_deferred(env, deferred, env.GetAndClearPendingException().Value());
    } else {
      reject_with(env, deferred, e.failure);
    }
  } catch (const Napi::Error& e) {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    napi_reject_deferred(env, deferred, e.Value());
  } catch (const std::exception& e) {
    reject_with(env, deferred, {napi_generic_failure, e.what()});
  } catch (...) {
    reject_with(env, deferred, {napi_generic_failure, "Panic in async function"});
  }
}

std::string panic_message() {
  try {
    throw;
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "Panic in async function";
  }
}

}  // namespace libdrov::ffi::detail
