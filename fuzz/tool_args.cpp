// The reading of a model's tool-call argument text: fence stripping, the repair pass, the closing
// of truncated brackets, and the read into a request record.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "llm/tools/builtin/tool_args.h"

using namespace libdrov;
namespace builtin = llm::tools::builtin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)builtin::repair_tool_args_json(text);
  (void)builtin::close_truncated_json(text);
  fuzz::require(builtin::code_fence_body(text) == builtin::strip_code_fence(text), "both fence forms agree");
  auto value = builtin::read_tool_args_json(text);
  if (!value) return 0;
  (void)builtin::take_confirmed(*value);
  (void)builtin::read_tool_request<builtin::CoreViewRequest>(*value);
  (void)builtin::read_tool_request<builtin::CoreBashRequest>(*value);
  return 0;
}
