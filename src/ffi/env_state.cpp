/*
 * Creates the environment's state, attaches it as instance data and finds it there again on each
 * lookup. The hook empties the task list but keeps the state, so running tasks can still reach it;
 * the finalizer releases the references and deletes it.
 */
#include "ffi/env_state.h"

namespace libdrov::ffi {
namespace {

void run_cleanup(void* data) {
  auto* state = static_cast<EnvState*>(data);
  // Tasks may register or cancel others while running; take them out first.
  auto tasks = std::move(state->cleanup);
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
    try {
      it->second();
    } catch (...) {
      // Tear-down goes on whatever one task does.
    }
  }
}

// The struct holds bare handles with no destructor of their own, so each one that was created is
// deleted here, before the state goes.
void free_state(napi_env env, void* data, void*) {
  auto* state = static_cast<EnvState*>(data);
  if (state->session_class != nullptr) napi_delete_reference(env, state->session_class);
  if (state->event_names != nullptr) napi_delete_reference(env, state->event_names);
  if (state->event_builder != nullptr) napi_delete_reference(env, state->event_builder);
  if (state->event_numbers != nullptr) napi_delete_reference(env, state->event_numbers);
  delete state;
}

}  // namespace

void register_env_state(Napi::Env env) {
  // A repeated call keeps the existing state and its tasks, and adds no second hook.
  if (env_state(env) != nullptr) return;
  auto* state = new EnvState;
  napi_set_instance_data(env, state, free_state, nullptr);
  napi_add_env_cleanup_hook(env, run_cleanup, state);
}

EnvState* env_state(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvState*>(data);
}

std::size_t on_env_cleanup(Napi::Env env, std::function<void()> task) {
  EnvState* state = env_state(env);
  if (state == nullptr) return 0;
  // Ids count up and are not reused on cancelling: after 1 is withdrawn the next task still gets a
  // new number.
  const std::size_t id = state->next_cleanup_id++;
  state->cleanup.emplace_back(id, std::move(task));
  return id;
}

void cancel_env_cleanup(Napi::Env env, std::size_t id) {
  EnvState* state = env_state(env);
  if (state == nullptr) return;
  std::erase_if(state->cleanup, [id](const auto& task) { return task.first == id; });
}

}  // namespace libdrov::ffi
