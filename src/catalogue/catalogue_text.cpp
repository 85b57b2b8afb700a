/*
 * Looks up embedded texts by name and ends the process when one is absent.
 */
#include "catalogue/catalogue_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/embedded_texts.h"
#include "logging/logging.h"

namespace libdrov::catalogue::detail {

std::string_view catalogue_text(std::string_view name) {
  if (auto text = embedded_text(name)) return *text;
  // Does not return, which is why no return statement follows. The nested error keeps the cause in
  // the reported chain.
  catalogue_fault(
      base::Error(std::string(name) + " must be valid TOML", base::Error("text not compiled in")));
}

void catalogue_fault(const base::Error& failure) {
  const std::string text = failure.chain();
  logging::log_error("libdrov::catalogue", "{}", text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

}  // namespace libdrov::catalogue::detail
