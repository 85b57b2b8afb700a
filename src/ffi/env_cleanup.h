// Work to undo when a Node.js environment ends (a worker thread exits, or the main thread
// shuts down): each environment has its own list, run once by the clean-up hook in reverse order
// of registration. JavaScript thread only.
#pragma once

#include <napi.h>

#include <functional>

namespace libdrov::ffi {

// Called by module registration.
void register_env_cleanup(Napi::Env env);

// Adds `task` to the list of `env`; returns an id to withdraw it with.
std::size_t on_env_cleanup(Napi::Env env, std::function<void()> task);
void cancel_env_cleanup(Napi::Env env, std::size_t id);

}  // namespace libdrov::ffi
