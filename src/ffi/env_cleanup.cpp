/*
 * Keeps one list of undo tasks per environment, stored as its instance data, and runs them when
 * the clean-up hook fires. The hook leaves the list allocated; the instance data finalizer deletes
 * it. Before registration, adding a task returns 0 and cancelling does nothing.
 */
#include "ffi/env_cleanup.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace libdrov::ffi {
namespace {

struct CleanupList {
  // Starts at 1, so that 0 can mean "not added".
  std::size_t next_id = 1;
  std::vector<std::pair<std::size_t, std::function<void()>>> tasks;
};

void run_cleanup(void* data) {
  auto* list = static_cast<CleanupList*>(data);
  // Tasks may register or cancel others while running; take them out first.
  auto tasks = std::move(list->tasks);
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
    try {
      it->second();
    } catch (...) {
      // Tear-down goes on whatever one task does.
    }
  }
}

void free_list(napi_env, void* data, void*) { delete static_cast<CleanupList*>(data); }

CleanupList* list_of(Napi::Env env) {
  void* data = nullptr;
  napi_get_instance_data(env, &data);
  return static_cast<CleanupList*>(data);
}

}  // namespace

void register_env_cleanup(Napi::Env env) {
  if (list_of(env) != nullptr) return;
  auto* list = new CleanupList;
  napi_set_instance_data(env, list, free_list, nullptr);
  napi_add_env_cleanup_hook(env, run_cleanup, list);
}

std::size_t on_env_cleanup(Napi::Env env, std::function<void()> task) {
  CleanupList* list = list_of(env);
  if (list == nullptr) return 0;
  const std::size_t id = list->next_id++;
  list->tasks.emplace_back(id, std::move(task));
  return id;
}

void cancel_env_cleanup(Napi::Env env, std::size_t id) {
  CleanupList* list = list_of(env);
  if (list == nullptr) return;
  // An id that is unknown, already withdrawn or 0 matches nothing, so cancelling twice is
  // harmless.
  std::erase_if(list->tasks, [id](const auto& task) { return task.first == id; });
}

}  // namespace libdrov::ffi
