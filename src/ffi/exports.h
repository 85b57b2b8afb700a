// The module's export list. Each exported item registers itself from a static initialiser in the
// file that defines it; module registration then defines every entry on the module's exports.
// Entries are added before main runs and only read afterwards, so the list needs no lock.
#pragma once

#include <napi.h>

#include <vector>

namespace libdrov::ffi {

using ExportInit = void (*)(Napi::Env env, Napi::Object exports);

// Where an entry stands on `exports`: the class, createSessionId, the module functions in their
// table order (kFunctions + their number), then CoreEventType. Static initialisers of different
// files run in no fixed order, so the list is sorted by rank when it is read.
namespace ExportRank {
inline constexpr int kSession = 0;
inline constexpr int kCreateSessionId = 1;
inline constexpr int kFunctions = 1;  // + the function's number, 1 to 48
inline constexpr int kCoreEventType = 100;
}  // namespace ExportRank

struct ExportEntry {
  const char* name;
  ExportInit init;
  int rank;
};

// Sorted by rank (stable for equal ranks).
const std::vector<ExportEntry>& export_list();

struct RegisterExport {
  RegisterExport(const char* name, ExportInit init, int rank);
};

}  // namespace libdrov::ffi
