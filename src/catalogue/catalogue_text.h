// The compiled-in catalogue texts and what happens when one of them does not read: a fault of the
// build, not of input, logged and then ending the process. Internal to src/catalogue.
#pragma once

#include <string_view>

#include "base/error.h"

namespace libdrov::catalogue::detail {

// The text compiled in under `name`; a missing text is a catalogue fault.
std::string_view catalogue_text(std::string_view name);

// Logs the failure and aborts: no partial catalogue is ever used.
[[noreturn]] void catalogue_fault(const base::Error& failure);

}  // namespace libdrov::catalogue::detail
