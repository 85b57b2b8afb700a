#include "llm/tools/mcp/mcp_tool_adapter.h"

#include <utility>

#include "base/json/read.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/mcp/mcp_tool_base.h"
#include "llm/tools/path_policy.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::tools::mcp {

McpToolAdapter::McpToolAdapter(nlohmann::json tool_record, std::string remote_name,
                               std::shared_ptr<McpClient> client, std::chrono::milliseconds call_limit)
    : tool_record_(std::move(tool_record)),
      remote_name_(std::move(remote_name)),
      client_(std::move(client)),
      call_limit_(call_limit) {}

std::string McpToolAdapter::name() const {
  if (tool_record_.is_object()) {
    const auto it = tool_record_.find("name");
    if (it != tool_record_.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kUnknownToolName);
}

std::string McpToolAdapter::description() const {
  if (tool_record_.is_object()) {
    const auto it = tool_record_.find("description");
    if (it != tool_record_.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::string McpToolAdapter::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = base::json::parse(raw_args);
  if (!args) return "*";
  return mcp_key_path(tool_record_, *args, unrestricted);
}

nlohmann::json McpToolAdapter::definition() const {
  nlohmann::json parameters = nlohmann::json::object();
  if (tool_record_.is_object()) {
    const auto it = tool_record_.find("inputSchema");
    if (it != tool_record_.end()) parameters = *it;
  }
  return nlohmann::json{
      {"type", "function"},
      {"function",
       {{"name", name()}, {"description", description()}, {"parameters", std::move(parameters)}}}};
}

ToolResult McpToolAdapter::run(const ToolCall& call) {
  const std::string tool_name = name();
  auto args = base::json::parse(call.raw_args);
  if (!args) {
    ToolResult result = tool_result_error(tool_name, ToolKind::Mcp, ToolOperation::Mcp, args.error().message,
                                          nlohmann::json::object());
    result.response_summary = builtin::elapsed_summary(call.elapsed());
    return result;
  }
  nlohmann::json params{{"name", remote_name_}, {"arguments", *args}};
  auto answer = client_->request("tools/call", std::move(params), Wait::within(call_limit_, call.stop));
  const std::string key = mcp_key_path(tool_record_, *args, call.unrestricted);
  if (!answer) {
    ToolResult result =
        tool_result_error(tool_name, ToolKind::Mcp, ToolOperation::Mcp, answer.error().chain(),
                          nlohmann::json{{"is_error", true}, {"tool_name", tool_name}});
    result.response_summary = builtin::elapsed_summary(call.elapsed());
    result.input_summary = builtin::default_input_summary(key);
    result.output_summary = builtin::default_output_summary("");
    return result;
  }
  const bool is_error = answer->is_object() && answer->contains("isError") && (*answer)["isError"] == true;
  const std::string content = render_mcp_content(collect_content_text(*answer));
  const std::string elapsed = builtin::elapsed_summary(call.elapsed());
  ToolResult result;
  if (is_error) {
    result = tool_result_error(tool_name, ToolKind::Mcp, ToolOperation::Mcp, content, nullptr);
    result.stderr_text = content;
  } else {
    result.tool_name = tool_name;
    result.kind = ToolKind::Mcp;
    result.operation = ToolOperation::Mcp;
    result.success = true;
    result.executed = true;
    result.stdout_text = content;
  }
  result.response_summary = elapsed;
  result.input_summary = builtin::default_input_summary(key);
  result.output_summary = builtin::default_output_summary(content);
  result.data = mcp_tool_output_json({tool_name, content, is_error, elapsed});
  return result;
}

std::unique_ptr<Tool> McpToolAdapter::clone_box() const {
  return std::make_unique<McpToolAdapter>(tool_record_, remote_name_, client_, call_limit_);
}

}  // namespace libdrov::llm::tools::mcp
