// The display form some module functions report their failures in: the status name, a comma and
// a blank, then the text ("GenericFailure, Session not found"); the status name alone for an
// empty text.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "ffi/boundary.h"

namespace libdrov::ffi {

inline base::Error with_status_name(base::Error error) {
  error.message = error.message.empty() ? std::string(kGenericFailure)
                                        : std::string(kGenericFailure) + ", " + error.message;
  return error;
}

template <class T>
base::Result<T> with_status_name(base::Result<T> result) {
  if (!result) return std::unexpected(with_status_name(std::move(result.error())));
  return result;
}

}  // namespace libdrov::ffi
