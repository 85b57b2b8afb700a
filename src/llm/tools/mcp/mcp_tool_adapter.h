// One tool of an MCP server behind the Tool interface: the descriptive operations answer from the
// tool's record as the server listed it (its "name" holding the exposed name), and execute sends
// "tools/call" with the remote name through the server's shared client, bounded by the call
// limit. Adapters of one server share its client; the last one released ends the connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "llm/tools/mcp/mcp_tool_client.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::mcp {

class McpToolAdapter final : public Tool {
 public:
  McpToolAdapter(nlohmann::json tool_record, std::string remote_name, std::shared_ptr<McpClient> client,
                 std::chrono::milliseconds call_limit);

  std::string name() const override;
  std::string description() const override;
  ToolKind kind() const override { return ToolKind::Mcp; }
  ToolOperation operation() const override { return ToolOperation::Mcp; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override;

  const std::string& remote_name() const { return remote_name_; }
  const nlohmann::json& tool_record() const { return tool_record_; }

 private:
  ToolResult run(const ToolCall& call) override;

  nlohmann::json tool_record_;
  std::string remote_name_;
  std::shared_ptr<McpClient> client_;
  std::chrono::milliseconds call_limit_;
};

}  // namespace libdrov::llm::tools::mcp
