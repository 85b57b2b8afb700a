// The module's export list. Each exported item registers itself from a static initialiser in the
// file that defines it; module registration then defines every entry on the module's exports.
// Entries are added before main runs and only read afterwards, so the list needs no lock.
#pragma once

#include <napi.h>

#include <vector>

namespace libdrov::ffi {

using ExportInit = void (*)(Napi::Env env, Napi::Object exports);

struct ExportEntry {
  const char* name;
  ExportInit init;
};

const std::vector<ExportEntry>& export_list();

struct RegisterExport {
  RegisterExport(const char* name, ExportInit init);
};

}  // namespace libdrov::ffi
