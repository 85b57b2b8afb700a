#include "ffi/model_option_js.h"

namespace libdrov::session {

Napi::Value to_js(Napi::Env env, const ModelOption& option) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("provider", option.provider);
  object.Set("modelId", option.model_id);
  object.Set("model", option.model);
  return object;
}

}  // namespace libdrov::session
