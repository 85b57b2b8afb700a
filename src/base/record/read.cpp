#include "base/record/read.h"

namespace libdrov::base::record {

std::string json_failure_text(const Failure& f) {
  if (!f.place) return f.message;
  return f.message + " at line " + std::to_string(f.place->line) + " column " +
         std::to_string(f.place->column);
}

}  // namespace libdrov::base::record
