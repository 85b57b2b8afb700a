#include "ffi/session_frame.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace libdrov::ffi {
namespace {

std::vector<SessionMethod>& registry() {
  static std::vector<SessionMethod> methods;
  return methods;
}

}  // namespace

std::shared_ptr<napi_ref> reference_this(Napi::Env env, napi_value self, const char* failure) {
  if (self == nullptr) raise(napi_invalid_arg, "referenced ptr is null");
  napi_ref ref = nullptr;
  if (napi_status status = napi_create_reference(env, self, 1, &ref); status != napi_ok)
    raise(status, failure);
  return std::make_shared<napi_ref>(ref);
}

std::function<void(Napi::Env)> release_reference(std::shared_ptr<napi_ref> ref) {
  return [ref = std::move(ref)](Napi::Env env) {
    if (*ref == nullptr) return;
    uint32_t count = 0;
    napi_reference_unref(env, *ref, &count);
    napi_delete_reference(env, *ref);
    *ref = nullptr;
  };
}

std::vector<SessionMethod> session_methods() {
  std::vector<SessionMethod> sorted = registry();
  std::sort(sorted.begin(), sorted.end(), [](const SessionMethod& a, const SessionMethod& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
  return sorted;
}

RegisterSessionMethod::RegisterSessionMethod(const char* name, napi_callback callback, bool is_static) {
  registry().push_back({name, callback, is_static});
}

}  // namespace libdrov::ffi
