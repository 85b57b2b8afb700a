// `checkProviderConnectivity`: an asynchronous test of a provider and model before the user saves
// them; every outcome resolves the Promise with a `CoreConnectivityResult`.
#include <string>

#include "ffi/module_function.h"
#include "llm/models/connectivity_check.h"

namespace libdrov::llm::models {

Napi::Value to_js(Napi::Env env, const ConnectivityResult& result) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("success", Napi::Boolean::New(env, result.success));
  o.Set("latencyMs", Napi::Number::New(env, result.latency_ms));
  o.Set("serverModel", result.server_model);
  o.Set("error", result.error);
  return o;
}

}  // namespace libdrov::llm::models

namespace libdrov::ffi {
namespace {

llm::models::ConnectivityResult check_provider_connectivity(std::string, std::string provider_id,
                                                            std::string base_url, std::string api_key,
                                                            std::string model) {
  return llm::models::check_provider_connectivity(
      {std::move(provider_id), std::move(base_url), std::move(api_key), std::move(model)},
      llm::models::connectivity_time_limit());
}

constexpr ModuleFunction kFunctions[] = {
    {"checkProviderConnectivity", "check_provider_connectivity", 45,
     async_function<check_provider_connectivity, Log::Yes>},
};
const RegisterFunctions<kFunctions> kExports;

}  // namespace
}  // namespace libdrov::ffi
