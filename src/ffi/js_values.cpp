#include "ffi/js_values.h"

#include <utility>

namespace libdrov::ffi {
namespace {

napi_valuetype type_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (value == nullptr || napi_typeof(env, value, &type) != napi_ok) return napi_undefined;
  return type;
}

std::string expected(std::string_view what, napi_env env, napi_value value) {
  return "Expected " + std::string(what) + ", got " + std::string(describe_js_type(env, value));
}

std::string argument_expected(std::string_view what, napi_env env, napi_value value, std::size_t index) {
  return "Expected " + std::string(what) + " for argument " + std::to_string(index + 1) + ", got " +
         std::string(describe_js_type(env, value));
}

// The text of a value already known to be a string.
std::string utf8_value(napi_env env, napi_value value) {
  std::size_t length = 0;
  if (napi_status s = napi_get_value_string_utf8(env, value, nullptr, 0, &length); s != napi_ok) {
    raise(s, "Failed to read a string value");
  }
  std::string text(length, '\0');
  if (napi_status s = napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
      s != napi_ok) {
    raise(s, "Failed to read a string value");
  }
  text.resize(length);
  return text;
}

}  // namespace

CallFrame read_frame(napi_env env, napi_callback_info info, std::size_t count) {
  CallFrame frame;
  frame.args.resize(count);
  std::size_t argc = count;
  if (napi_status status =
          napi_get_cb_info(env, info, &argc, count ? frame.args.data() : nullptr, &frame.self, nullptr);
      status != napi_ok) {
    raise(status, "Failed to initialize napi function call.");
  }
  return frame;
}

std::string_view describe_js_type(napi_env env, napi_value value) {
  switch (type_of(env, value)) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "a boolean";
    case napi_number: return "a number";
    case napi_string: return "a string";
    case napi_symbol: return "a symbol";
    case napi_object: return "an object";
    case napi_function: return "a function";
    case napi_external: return "an external value";
    case napi_bigint: return "a bigint";
  }
  return "an unknown value";
}

std::string string_arg(Napi::Env env, napi_value value, std::size_t index) {
  if (type_of(env, value) != napi_string) {
    raise(napi_string_expected, argument_expected("a string", env, value, index));
  }
  return utf8_value(env, value);
}

std::optional<std::string> optional_string_arg(Napi::Env env, napi_value value, std::size_t index) {
  const napi_valuetype type = type_of(env, value);
  if (type == napi_undefined || type == napi_null) return std::nullopt;
  return string_arg(env, value, index);
}

std::int64_t int64_arg(Napi::Env env, napi_value value, std::size_t index) {
  std::int64_t number = 0;
  if (napi_status s = napi_get_value_int64(env, value, &number); s != napi_ok) {
    raise(s, argument_expected("a number", env, value, index));
  }
  return number;
}

bool bool_arg(Napi::Env env, napi_value value, std::size_t index) {
  bool flag = false;
  if (napi_status s = napi_get_value_bool(env, value, &flag); s != napi_ok) {
    raise(s, argument_expected("a boolean", env, value, index));
  }
  return flag;
}

std::vector<napi_value> array_elements(napi_env env, napi_value value) {
  bool is_array = false;
  if (napi_status s = napi_is_array(env, value, &is_array); s != napi_ok) {
    raise(s, "Failed to check given napi value is array");
  }
  if (!is_array) raise(napi_invalid_arg, "Given napi value is not an array");
  std::uint32_t length = 0;
  if (napi_status s = napi_get_array_length(env, value, &length); s != napi_ok) {
    raise(s, "Failed to get Array length");
  }
  std::vector<napi_value> elements(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    if (napi_status s = napi_get_element(env, value, i, &elements[i]); s != napi_ok) {
      raise(s, "Failed to get element with index `" + std::to_string(i) + "`");
    }
  }
  return elements;
}

void RecordReader::fail(napi_status status, std::string_view message, const char* key) const {
  raise(status, std::string(message) + " on " + record_name_ + "." + key);
}

std::optional<napi_value> RecordReader::property(const char* key) {
  napi_value value = nullptr;
  if (napi_status s = napi_get_named_property(env_, object_, key, &value); s != napi_ok) {
    fail(s, "Failed to get property with field `" + std::string(key) + "`", key);
  }
  if (type_of(env_, value) == napi_undefined) return std::nullopt;
  return value;
}

napi_value RecordReader::required(const char* key) {
  std::optional<napi_value> value = property(key);
  if (!value) raise(napi_invalid_arg, "Missing field `" + std::string(key) + "`");
  return *value;
}

std::string RecordReader::required_string(const char* key) {
  napi_value value = required(key);
  if (type_of(env_, value) != napi_string) fail(napi_string_expected, expected("a string", env_, value), key);
  return utf8_value(env_, value);
}

std::optional<std::string> RecordReader::optional_string(const char* key) {
  std::optional<napi_value> value = property(key);
  if (!value) return std::nullopt;
  if (type_of(env_, *value) != napi_string)
    fail(napi_string_expected, expected("a string", env_, *value), key);
  return utf8_value(env_, *value);
}

std::optional<bool> RecordReader::optional_bool(const char* key) {
  std::optional<napi_value> value = property(key);
  if (!value) return std::nullopt;
  bool flag = false;
  if (napi_status s = napi_get_value_bool(env_, *value, &flag); s != napi_ok) {
    fail(s, expected("a boolean", env_, *value), key);
  }
  return flag;
}

std::optional<std::uint32_t> RecordReader::optional_uint32(const char* key) {
  std::optional<napi_value> value = property(key);
  if (!value) return std::nullopt;
  std::uint32_t number = 0;
  if (napi_status s = napi_get_value_uint32(env_, *value, &number); s != napi_ok) {
    fail(s, expected("a number", env_, *value), key);
  }
  return number;
}

std::optional<double> RecordReader::optional_double(const char* key) {
  std::optional<napi_value> value = property(key);
  if (!value) return std::nullopt;
  double number = 0;
  if (napi_status s = napi_get_value_double(env_, *value, &number); s != napi_ok) {
    fail(s, expected("a number", env_, *value), key);
  }
  return number;
}

void set_element(Napi::Env env, Napi::Array array, std::size_t index, napi_value value) {
  if (napi_status s = napi_set_element(env, array, static_cast<std::uint32_t>(index), value); s != napi_ok) {
    raise(s, "Failed to set element with index `" + std::to_string(index) + "`");
  }
}

Napi::Array new_array(Napi::Env env, std::size_t length) {
  napi_value array = nullptr;
  if (napi_status s = napi_create_array_with_length(env, length, &array); s != napi_ok) {
    raise(s, "Failed to create napi Array");
  }
  return Napi::Array(env, array);
}

Napi::Array string_vec_to_js_array(Napi::Env env, std::vector<std::string> texts) {
  const std::vector<std::string> owned = std::move(texts);
  Napi::Array array = new_array(env, owned.size());
  for (std::size_t i = 0; i < owned.size(); ++i) {
    napi_value text = nullptr;
    if (napi_status s = napi_create_string_utf8(env, owned[i].data(), owned[i].size(), &text); s != napi_ok) {
      raise(s, "Failed to create a string");
    }
    set_element(env, array, i, text);
  }
  return array;
}

}  // namespace libdrov::ffi
