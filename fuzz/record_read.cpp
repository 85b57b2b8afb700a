// The record reader over JSON, TOML and YAML, for the sample records of the unit tests (every
// rule of the reader: defaults, aliases, enums, nested and tagged records, maps, numbers of each
// width). The first byte picks the format and the record; a record read must be written out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/record/read.h"
#include "base/record/writer.h"
#include "fuzz_input.h"
#include "unit/base/record/sample_records.h"

using namespace libdrov;
using namespace libdrov::base::record::sample;

namespace {

template <typename T>
void read_as(std::uint8_t format, std::string_view text) {
  namespace record = base::record;
  base::Result<T> r = format == 0   ? record::read_json<T>(text)
                      : format == 1 ? record::read_toml<T>(text)
                                    : record::read_yaml<T>(text);
  if (r) (void)record::write_value(*r).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::with_seed(data, size, [](std::uint8_t seed, std::string_view text) {
    const std::uint8_t format = seed % 3;
    switch ((seed / 3) % 8) {
      case 0: read_as<Rec>(format, text); break;
      case 1: read_as<Closed>(format, text); break;
      case 2: read_as<One>(format, text); break;
      case 3: read_as<Two>(format, text); break;
      case 4: read_as<Inner>(format, text); break;
      case 5: read_as<Shape>(format, text); break;
      case 6: read_as<Holder>(format, text); break;
      case 7: read_as<Servers>(format, text); break;
    }
  });
}
