#include "llm/tools/mcp/jsonrpc.h"

#include <utility>
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/record/read.h"

namespace libdrov::llm::tools::mcp {

base::Result<std::optional<RpcError>> read_rpc_error(const nlohmann::json& value) {
  return base::record::read_json<std::optional<RpcError>>(base::json::write(value));
}

}  // namespace libdrov::llm::tools::mcp
