// The frame of the module's free functions. A function is a plain C++ body whose parameter types
// say how its arguments are read (std::string, std::optional<std::string>, std::int64_t, bool, or
// std::vector<Record> for an array of records read by `from_js(napi_env, napi_value,
// std::type_identity<Record>)`) and whose result type says how it is returned (void, std::string,
// std::optional<std::string>, bool, std::uint32_t, std::int64_t, std::vector<std::string>, or a
// record or vector of records converted by `to_js(Napi::Env, const Record&)`); a body may return
// base::Result<T>, whose failure is GenericFailure with the failure's text. A synchronous body may
// instead take Napi::Env first and build its JavaScript result itself. Argument conversion
// failures are always thrown synchronously, with Node-API's status. A synchronous body runs on
// the JavaScript thread and blocks it for as long as it works; an asynchronous body runs on a
// worker of the shared runtime and settles the Promise it returned.
//
//   std::string get_log_dir();
//   constexpr ModuleFunction kFunctions[] = {
//       {"getLogDir", "get_log_dir", 1, sync_function<get_log_dir, Log::No>}, ...};
//   const RegisterFunctions<kFunctions> kExports;
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ffi/async_frame.h"
#include "ffi/boundary.h"
#include "ffi/exports.h"
#include "ffi/failure.h"
#include "ffi/js_values.h"
#include "logging/logging.h"

namespace libdrov::ffi {

// Whether the call sets logging up (init_logging) before its body runs.
enum class Log { No, Yes };

// One free function of the module: its JavaScript name, its snake_case name (for the
// registration failure), its number in the module's table (its rank after createSessionId) and
// its callback (sync_function or async_function of its body).
struct ModuleFunction {
  const char* js_name;
  const char* native_name;
  int number;
  napi_callback callback;
};

// Creates the function and sets it on `exports`; "Failed to register function `{native_name}`"
// with Node-API's status when it cannot be created.
void define_module_function(Napi::Env env, Napi::Object exports, const ModuleFunction& function);

// Enters a function in the export list from a static initialiser.
template <const ModuleFunction& F>
class RegisterFunction {
 public:
  RegisterFunction() : entry_(F.js_name, &define, ExportRank::kFunctions + F.number) {}

 private:
  static void define(Napi::Env env, Napi::Object exports) { define_module_function(env, exports, F); }
  RegisterExport entry_;
};

// Enters every function of a table (an array of ModuleFunction with static storage) in the
// export list from one static initialiser.
template <const auto& Table>
class RegisterFunctions {
 public:
  RegisterFunctions() { enter(std::make_index_sequence<std::size(Table)>{}); }

 private:
  template <std::size_t I>
  static void define(Napi::Env env, Napi::Object exports) {
    define_module_function(env, exports, Table[I]);
  }
  template <std::size_t... I>
  static void enter(std::index_sequence<I...>) {
    (RegisterExport(Table[I].js_name, &define<I>, ExportRank::kFunctions + Table[I].number), ...);
  }
};

// The resolver of an asynchronous function without a result: the Promise resolves with undefined.
inline Napi::Value resolve_unit_promise(Napi::Env env) { return env.Undefined(); }

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<base::Result<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr bool kTakesEnv = false;
};
template <class R, class... A>
struct Signature<R (*)(Napi::Env, A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr bool kTakesEnv = true;
};

template <class T>
T read_arg(Napi::Env env, napi_value value, std::size_t index) {
  if constexpr (std::is_same_v<T, std::string>) {
    return string_arg(env, value, index);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return optional_string_arg(env, value, index);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return int64_arg(env, value, index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bool_arg(env, value, index);
  } else {
    static_assert(IsVector<T>::value, "unsupported argument type of a module function");
    T records;
    for (napi_value element : array_elements(env, value)) {
      records.push_back(from_js(env, element, std::type_identity<typename T::value_type>{}));
    }
    return records;
  }
}

template <class Tuple, std::size_t... I>
Tuple read_args([[maybe_unused]] Napi::Env env, [[maybe_unused]] const CallFrame& frame,
                std::index_sequence<I...>) {
  return Tuple{read_arg<std::tuple_element_t<I, Tuple>>(env, frame.args[I], I)...};
}

// The body's arguments, in order; the first failure is raised.
template <class Tuple>
Tuple read_all_args(Napi::Env env, napi_callback_info info, bool always_read) {
  constexpr std::size_t count = std::tuple_size_v<Tuple>;
  if (count == 0 && !always_read) return Tuple{};
  CallFrame frame = read_frame(env, info, count);
  return read_args<Tuple>(env, frame, std::make_index_sequence<count>{});
}

template <class T>
Napi::Value to_js_value(Napi::Env env, T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::string>) {
    return Napi::String::New(env, value);
  } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
    return value ? Napi::Value(Napi::String::New(env, *value)) : env.Null();
  } else if constexpr (std::is_same_v<V, Napi::Value> || std::is_base_of_v<Napi::Value, V>) {
    return value;
  } else if constexpr (std::is_same_v<V, bool>) {
    return Napi::Boolean::New(env, value);
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    napi_value number = nullptr;
    if (napi_status s = napi_create_uint32(env, value, &number); s != napi_ok)
      raise(s, "Failed to create a number");
    return Napi::Value(env, number);
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    napi_value number = nullptr;
    if (napi_status s = napi_create_int64(env, value, &number); s != napi_ok)
      raise(s, "Failed to create a number");
    return Napi::Value(env, number);
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
    return string_vec_to_js_array(env, std::forward<T>(value));
  } else if constexpr (IsVector<V>::value) {
    return js_array(env, value, [](Napi::Env e, const auto& item) -> napi_value { return to_js(e, item); });
  } else {
    return to_js(env, value);
  }
}

// The body's outcome as a base::Result.
template <class R>
auto as_result(R&& outcome) {
  if constexpr (IsResult<std::remove_cvref_t<R>>::value) {
    return std::forward<R>(outcome);
  } else {
    return base::Result<std::remove_cvref_t<R>>(std::forward<R>(outcome));
  }
}

template <auto Body, Log L, class Args>
auto run_body(Args&& args) {
  if constexpr (L == Log::Yes) logging::init_logging();
  using R = typename Signature<decltype(Body)>::Result;
  if constexpr (std::is_void_v<R>) {
    std::apply(Body, std::forward<Args>(args));
    return base::Result<void>{};
  } else {
    return as_result(std::apply(Body, std::forward<Args>(args)));
  }
}

}  // namespace detail

template <auto Body, Log L>
napi_value sync_function(napi_env raw_env, napi_callback_info info) {
  Napi::Env env(raw_env);
  using Args = typename detail::Signature<decltype(Body)>::Args;
  Napi::Value result = guarded(env, [&]() -> Napi::Value {
    Args args = detail::read_all_args<Args>(env, info, false);
    auto outcome = [&] {
      if constexpr (detail::Signature<decltype(Body)>::kTakesEnv) {
        return detail::run_body<Body, L>(std::tuple_cat(std::tuple<Napi::Env>(env), std::move(args)));
      } else {
        return detail::run_body<Body, L>(std::move(args));
      }
    }();
    if (!outcome) raise(std::move(outcome.error().message));
    if constexpr (std::is_void_v<typename decltype(outcome)::value_type>) {
      return env.Undefined();
    } else {
      return detail::to_js_value(env, std::move(*outcome));
    }
  });
  return env.IsExceptionPending() ? nullptr : static_cast<napi_value>(result);
}

template <auto Body, Log L>
napi_value async_function(napi_env raw_env, napi_callback_info info) {
  Napi::Env env(raw_env);
  using Args = typename detail::Signature<decltype(Body)>::Args;
  static_assert(!detail::Signature<decltype(Body)>::kTakesEnv,
                "an asynchronous body touches no JavaScript value");
  Napi::Value result = guarded(env, [&]() -> Napi::Value {
    Args args = detail::read_all_args<Args>(env, info, true);
    auto body = [args = std::move(args)]() mutable { return detail::run_body<Body, L>(std::move(args)); };
    using Value = typename decltype(body())::value_type;
    if constexpr (std::is_void_v<Value>) {
      return start_async(env, "drovane module function", std::move(body), resolve_unit_promise);
    } else {
      return start_async(env, "drovane module function", std::move(body),
                         [](Napi::Env e, Value value) { return detail::to_js_value(e, std::move(value)); });
    }
  });
  return env.IsExceptionPending() ? nullptr : static_cast<napi_value>(result);
}

}  // namespace libdrov::ffi
