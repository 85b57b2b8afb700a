// The user provider functions: listing, saving and deleting the user's own provider entries
// (`CoreUserProviderConfig`). Each blocks the JavaScript thread for one read and at most one write
// of the user file; deleting also loads the configuration.
#include <string>
#include <vector>

#include "config/user_providers.h"
#include "ffi/module_function.h"

namespace libdrov::config {

// One `CoreUserProviderConfig`, its properties read in declared order.
config::UserProviderInput from_js(napi_env env, napi_value value, std::type_identity<UserProviderInput>) {
  ffi::RecordReader r(env, value, "CoreUserProviderConfig");
  UserProviderInput in;
  in.provider_brand = r.required_string("providerBrand");
  in.provider_protocol = r.optional_string("providerProtocol");
  in.provider_id = r.required_string("providerId");
  in.model_id = r.optional_string("modelId");
  in.model_name = r.required_string("modelName");
  in.base_url = r.required_string("baseUrl");
  in.api_key = r.required_string("apiKey");
  in.provider_desc = r.optional_string("providerDesc");
  in.is_stream_enable = r.optional_bool("isStreamEnable");
  in.context_window = r.optional_uint32("contextWindow");
  in.input_max_tokens = r.optional_uint32("inputMaxTokens");
  in.output_max_tokens = r.optional_uint32("outputMaxTokens");
  in.temperature = r.optional_double("temperature");
  in.top_p = r.optional_double("topP");
  in.frequency_penalty = r.optional_double("frequencyPenalty");
  in.presence_penalty = r.optional_double("presencePenalty");
  in.modalities_input = r.optional_string("modalitiesInput");
  in.modalities_output = r.optional_string("modalitiesOutput");
  return in;
}

Napi::Value to_js(Napi::Env env, const UserProviderView& v) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("providerBrand", v.provider_brand);
  if (v.provider_protocol) o.Set("providerProtocol", *v.provider_protocol);
  o.Set("providerId", v.provider_id);
  if (v.model_id) o.Set("modelId", *v.model_id);
  o.Set("modelName", v.model_name);
  o.Set("baseUrl", v.base_url);
  o.Set("apiKey", v.api_key);
  if (v.provider_desc) o.Set("providerDesc", *v.provider_desc);
  o.Set("isStreamEnable", Napi::Boolean::New(env, v.is_stream_enable));
  o.Set("contextWindow", Napi::Number::New(env, v.context_window));
  o.Set("inputMaxTokens", Napi::Number::New(env, v.input_max_tokens));
  o.Set("outputMaxTokens", Napi::Number::New(env, v.output_max_tokens));
  o.Set("temperature", Napi::Number::New(env, v.temperature));
  o.Set("topP", Napi::Number::New(env, v.top_p));
  o.Set("frequencyPenalty", Napi::Number::New(env, v.frequency_penalty));
  o.Set("presencePenalty", Napi::Number::New(env, v.presence_penalty));
  o.Set("modalitiesInput", v.modalities_input);
  o.Set("modalitiesOutput", v.modalities_output);
  return o;
}

}  // namespace libdrov::config

namespace libdrov::ffi {
namespace {

base::Result<std::vector<config::UserProviderView>> load_user_providers() {
  return config::load_user_providers();
}

base::Result<void> save_user_providers(std::vector<config::UserProviderInput> providers) {
  return config::save_user_providers(providers);
}

base::Result<void> delete_user_provider(std::string provider_id, std::string model_name) {
  return config::delete_user_provider(provider_id, model_name);
}

constexpr ModuleFunction kFunctions[] = {
    {"loadUserProviders", "load_user_providers", 15, sync_function<load_user_providers, Log::Yes>},
    {"saveUserProviders", "save_user_providers", 16, sync_function<save_user_providers, Log::Yes>},
    {"deleteUserProvider", "delete_user_provider", 19, sync_function<delete_user_provider, Log::Yes>},
};
const RegisterFunctions<kFunctions> kExports;

}  // namespace
}  // namespace libdrov::ffi
