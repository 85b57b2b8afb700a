// The JavaScript form of a selectable provider-and-model entry (`CoreModelOption`), shared by
// `listAvailableModels` and the `Session` method `getAvailableModels`. JavaScript thread only.
#pragma once

#include <napi.h>

#include "session/model_options.h"

namespace libdrov::session {

// {provider, modelId, model}, in this order.
Napi::Value to_js(Napi::Env env, const ModelOption& option);

}  // namespace libdrov::session
