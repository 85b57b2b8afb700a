// `CoreEventType` as a string enum: every member's value is its own name.
#include "ffi/exports.h"
#include "session/event_type.h"

#include <string>

namespace libdrov::ffi {
namespace {

void define_core_event_type(Napi::Env env, Napi::Object exports) {
  Napi::Object members = Napi::Object::New(env);
  for (session::CoreEventType type : session::kCoreEventTypes) {
    std::string name(session::core_event_type_name(type));
    members.Set(name, Napi::String::New(env, name));
  }
  members.Freeze();
  exports.Set("CoreEventType", members);
}

const RegisterExport kCoreEventType("CoreEventType", &define_core_event_type, ExportRank::kCoreEventType);

}  // namespace
}  // namespace libdrov::ffi
