#include "ffi/exports.h"

#include <algorithm>

namespace libdrov::ffi {
namespace {

std::vector<ExportEntry>& mutable_export_list() {
  static std::vector<ExportEntry> list;
  return list;
}

}  // namespace

const std::vector<ExportEntry>& export_list() {
  static const bool sorted = [] {
    std::ranges::stable_sort(mutable_export_list(), {}, &ExportEntry::rank);
    return true;
  }();
  (void)sorted;
  return mutable_export_list();
}

RegisterExport::RegisterExport(const char* name, ExportInit init, int rank) {
  mutable_export_list().push_back({name, init, rank});
}

Napi::Error make_error(Napi::Env env, const std::string& message, const char* code) {
  Napi::Error error = Napi::Error::New(env, message);
  error.Set("code", Napi::String::New(env, code));
  return error;
}

}  // namespace libdrov::ffi
