// The catalogue listing functions: the model catalogue and the provider presets compiled into the
// library, and the selectable provider-and-model entries of the effective configuration.
// listAvailableModels blocks the JavaScript thread for one load of the configuration.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "catalogue/config_llm_model.h"
#include "catalogue/config_llm_provider.h"
#include "config/load.h"
#include "ffi/model_option_js.h"
#include "ffi/module_function.h"

namespace libdrov::catalogue {

// `CoreModelPreset`.
Napi::Value to_js(Napi::Env env, const LlmModelConfig& record) {
  auto narrow = [&](std::uint64_t n) {
    return Napi::Number::New(env, static_cast<std::uint32_t>(
                                      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max())));
  };
  Napi::Object o = Napi::Object::New(env);
  o.Set("modelId", record.model_id);
  o.Set("modelName",
        record.related_model_name_list.empty() ? record.model_id : record.related_model_name_list[0]);
  if (record.model_note) o.Set("modelNote", *record.model_note);
  if (record.provider_inc) o.Set("providerInc", *record.provider_inc);
  o.Set("isStreamEnable", Napi::Boolean::New(env, record.is_stream_enable));
  o.Set("contextWindow", narrow(record.context_window));
  o.Set("inputMaxTokens", narrow(record.input_max_tokens));
  o.Set("outputMaxTokens", narrow(record.output_max_tokens));
  o.Set("temperature", Napi::Number::New(env, record.sampling.temperature));
  o.Set("topP", Napi::Number::New(env, record.sampling.top_p));
  o.Set("frequencyPenalty", Napi::Number::New(env, record.sampling.frequency_penalty));
  o.Set("presencePenalty", Napi::Number::New(env, record.sampling.presence_penalty));
  return o;
}

// `CoreProviderPreset`: every field but the maker; the key is always empty.
Napi::Value to_js(Napi::Env env, const LlmProviderPreset& preset) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("providerId", preset.provider_id);
  o.Set("providerBrand", preset.provider_brand);
  o.Set("providerProtocol", preset.provider_protocol);
  o.Set("providerRegion", preset.provider_region);
  o.Set("baseUrl", preset.base_url);
  o.Set("apiKey", "");  // a preset never hands a key to the front end
  o.Set("modelName", preset.model_name);
  o.Set("providerDesc", preset.provider_desc);
  return o;
}

}  // namespace libdrov::catalogue

namespace libdrov::ffi {
namespace {

std::vector<catalogue::LlmModelConfig> list_model_presets() {
  return catalogue::model_presets_in_order(catalogue::model_catalogue());
}

std::vector<catalogue::LlmProviderPreset> list_provider_presets() {
  return catalogue::provider_preset_list();
}

base::Result<std::vector<session::ModelOption>> list_available_models() {
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  return session::model_options(config->providers);
}

constexpr ModuleFunction kFunctions[] = {
    {"listModelPresets", "list_model_presets", 11, sync_function<list_model_presets, Log::Yes>},
    {"listAvailableModels", "list_available_models", 24, sync_function<list_available_models, Log::Yes>},
    {"listProviderPresets", "list_provider_presets", 26, sync_function<list_provider_presets, Log::Yes>},
};
const RegisterFunctions<kFunctions> kExports;

}  // namespace
}  // namespace libdrov::ffi
