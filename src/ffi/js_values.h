// Reading arguments and building arrays with Node-API, for the module functions and the methods of
// `Session`. Failures are raised as FailureException (failure.h) with Node-API's status; the
// frames turn them into thrown JavaScript errors. JavaScript thread only.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/failure.h"

namespace libdrov::ffi {

struct CallFrame {
  napi_value self = nullptr;
  std::vector<napi_value> args;
};

// `this` and the first `count` arguments (missing ones read as undefined); with a count of 0 no
// argument is read. "Failed to initialize napi function call." with the status on failure.
CallFrame read_frame(napi_env env, napi_callback_info info, std::size_t count);

// "undefined", "null", "a string", "a number", ... for conversion messages.
std::string_view describe_js_type(napi_env env, napi_value value);

// Argument conversions; `index` counts from 0 and is named from 1 in the message, which names the
// expected type and the received value ("Expected a string for argument 1, got a number").
std::string string_arg(Napi::Env env, napi_value value, std::size_t index);
// null and undefined read as absent; anything else must be a string.
std::optional<std::string> optional_string_arg(Napi::Env env, napi_value value, std::size_t index);
std::int64_t int64_arg(Napi::Env env, napi_value value, std::size_t index);
bool bool_arg(Napi::Env env, napi_value value, std::size_t index);

// The elements of a JavaScript array: "Failed to check given napi value is array", "Given napi
// value is not an array" (InvalidArg), "Failed to get Array length", "Failed to get element with
// index `{}`".
std::vector<napi_value> array_elements(napi_env env, napi_value value);

// Reads the properties of one record argument (a plain object) by their JavaScript names. An
// absent property (missing or undefined) of a required field fails with "Missing field `{key}`"
// (InvalidArg); every other failure keeps its status and reads "{message} on {record}.{key}".
class RecordReader {
 public:
  RecordReader(napi_env env, napi_value object, std::string_view record_name)
      : env_(env), object_(object), record_name_(record_name) {}

  std::string required_string(const char* key);
  std::optional<std::string> optional_string(const char* key);
  std::optional<bool> optional_bool(const char* key);
  std::optional<std::uint32_t> optional_uint32(const char* key);
  std::optional<double> optional_double(const char* key);

 private:
  // The property's value, or none when it is absent.
  std::optional<napi_value> property(const char* key);
  [[noreturn]] void fail(napi_status status, std::string_view message, const char* key) const;
  napi_value required(const char* key);

  napi_env env_;
  napi_value object_;
  std::string record_name_;
};

// Sets `value` at `index`; a failure throws "Failed to set element with index `{index}`" with
// Node-API's status.
void set_element(Napi::Env env, Napi::Array array, std::size_t index, napi_value value);

// A new array of `length` elements: "Failed to create napi Array" with the status on failure.
Napi::Array new_array(Napi::Env env, std::size_t length);

// A JavaScript array holding `make(env, item)` for each item, in order.
template <class T, class Make>
Napi::Array js_array(Napi::Env env, const std::vector<T>& items, Make make) {
  Napi::Array array = new_array(env, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) set_element(env, array, i, make(env, items[i]));
  return array;
}

// A list of texts as a JavaScript array of strings; the texts are released in every case.
Napi::Array string_vec_to_js_array(Napi::Env env, std::vector<std::string> texts);

}  // namespace libdrov::ffi
