#include "llm/tools/mcp/jsonrpc.h"

#include <utility>

namespace libdrov::llm::tools::mcp {

base::Result<std::optional<RpcError>> read_rpc_error(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<RpcError>();
  if (!value.is_object()) return base::fail("invalid type: expected struct RpcError");
  RpcError error;
  for (auto [key, field] : {std::pair{"code", &error.code}, std::pair{"message", &error.message}}) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) return base::fail(std::string("invalid type: `") + key + "` must be a string");
    *field = it->get<std::string>();
  }
  return std::optional<RpcError>(std::move(error));
}

}  // namespace libdrov::llm::tools::mcp
