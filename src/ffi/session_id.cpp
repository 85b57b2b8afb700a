// `createSessionId`: a synchronous function that reads no arguments.
#include "session/session_id.h"
#include "ffi/boundary.h"
#include "ffi/exports.h"

namespace libdrov::ffi {
namespace {

Napi::Value create_session_id(const Napi::CallbackInfo& info) {
  return guarded(info.Env(), [&]() -> Napi::Value {
    return Napi::String::New(info.Env(), session::create_session_id());
  });
}

void define_create_session_id(Napi::Env env, Napi::Object exports) {
  exports.Set("createSessionId", Napi::Function::New(env, create_session_id, "createSessionId"));
}

const RegisterExport kCreateSessionId("createSessionId", &define_create_session_id,
                                      ExportRank::kCreateSessionId);

}  // namespace
}  // namespace libdrov::ffi
