// What the binding keeps per Node.js environment (the main thread and each worker): the Session
// class constructor, the property names of event objects (see event_keys.h), the flag that lets `open`
// construct instances while `new Session()` from JavaScript throws, and the list of work undone by the
// environment's clean-up hook (run once, in reverse order of registration). JavaScript thread only.
#pragma once

#include <napi.h>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace libdrov::ffi {

struct EnvState {
  napi_ref session_class = nullptr;
  napi_ref event_names = nullptr;
  napi_ref event_builder = nullptr;  // see event_batch.h
  bool event_builder_failed = false;
  napi_ref event_numbers = nullptr;  // the builder's number array, kept from batch to batch
  bool event_numbers_in_use = false;
  bool constructing_session = false;
  std::size_t next_cleanup_id = 1;
  std::vector<std::pair<std::size_t, std::function<void()>>> cleanup;
};

// Called by module registration: creates the state and registers the clean-up hook.
void register_env_state(Napi::Env env);
// Null before registration.
EnvState* env_state(napi_env env);

// Adds `task` to the clean-up list of `env`; returns an id to withdraw it with.
std::size_t on_env_cleanup(Napi::Env env, std::function<void()> task);
void cancel_env_cleanup(Napi::Env env, std::size_t id);

}  // namespace libdrov::ffi
