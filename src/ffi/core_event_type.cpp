// `CoreEventType` as a string enum: every member's value is its own name.
#include "ffi/exports.h"
#include "ffi/failure.h"
#include "session/event_type.h"

#include <string>

namespace libdrov::ffi {
namespace {

// Builds the enum object member by member and hangs it on `exports`; it does nothing until called
// with an environment.
void define_core_event_type(Napi::Env env, Napi::Object exports) {
  napi_value members = nullptr;
  if (napi_status s = napi_create_object(env, &members); s != napi_ok)
    raise(s, "Failed to create napi object");
  for (session::CoreEventType type : session::kCoreEventTypes) {
    // Owned copy, because napi_set_named_property takes a null-terminated key and no length, which
    // a string view does not promise.
    const std::string name(session::core_event_type_name(type));
    napi_value text = nullptr;
    if (napi_status s = napi_create_string_utf8(env, name.data(), name.size(), &text); s != napi_ok) {
      raise(s, "Failed to create a string");
    }
    if (napi_status s = napi_set_named_property(env, members, name.c_str(), text); s != napi_ok) {
      raise(s, "Failed to defined enum `CoreEventType`");
    }
  }
  Napi::Object object(env, members);
  // Frozen only after the loop, since a frozen object takes no new properties. Freezing is
  // shallow, which is enough for string values.
  object.Freeze();
  exports.Set("CoreEventType", object);
}

const RegisterExport kCoreEventType("CoreEventType", &define_core_event_type, ExportRank::kCoreEventType);

}  // namespace
}  // namespace libdrov::ffi
