// The body of every Messages-protocol request. Only written, two ways that agree member for
// member: compact text in declared order (the HTTP body; 32-bit floats in their own shortest
// form, 0.7) and a JSON value whose objects sort their members, with the 32-bit floats widened
// to 64 bits (0.7 prints 0.699999988079071), for the packet log. Pure; writing never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record/field.h"
#include "messages_client/content_block.h"
#include "messages_client/response.h"

namespace libdrov::messages_client {

struct RequestMessage {
  Role role = Role::User;
  std::vector<ContentBlock> content;  // always written as an array
  static constexpr auto kRecord =
      rec::describe<RequestMessage>("struct RequestMessage", rec::field("role", &RequestMessage::role),
                                    rec::field("content", &RequestMessage::content));
  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

struct SystemBlock {
  std::string type = "text";  // written unchanged
  std::string text;
  std::optional<CacheControl> cache_control;
  static constexpr auto kRecord = rec::describe<SystemBlock>(
      "struct SystemBlock", rec::field("type", &SystemBlock::type), rec::field("text", &SystemBlock::text),
      rec::field("cache_control", &SystemBlock::cache_control));
  friend bool operator==(const SystemBlock&, const SystemBlock&) = default;
};

// A text, or a list of blocks; written without a tag of its own.
struct SystemPrompt {
  std::variant<std::string, std::vector<SystemBlock>> value;
  static constexpr auto kUntagged =
      rec::untagged("data did not match any variant of untagged enum SystemPrompt");
  friend bool operator==(const SystemPrompt&, const SystemPrompt&) = default;
};

struct MessagesTool {
  std::string name;
  std::string description;  // written also when empty
  nlohmann::json input_schema;
  std::optional<bool> disable_user_input;
  std::optional<std::vector<nlohmann::json>> input_examples;
  std::optional<CacheControl> cache_control;
  static constexpr auto kRecord =
      rec::describe<MessagesTool>("struct MessagesTool", rec::field("name", &MessagesTool::name),
                                  rec::field("description", &MessagesTool::description),
                                  rec::field("input_schema", &MessagesTool::input_schema),
                                  rec::field("disable_user_input", &MessagesTool::disable_user_input),
                                  rec::field("input_examples", &MessagesTool::input_examples),
                                  rec::field("cache_control", &MessagesTool::cache_control));
  friend bool operator==(const MessagesTool&, const MessagesTool&) = default;
};

struct ToolChoiceAuto {
  static constexpr auto kRecord = rec::describe<ToolChoiceAuto>("struct variant ToolChoice::Auto");
  friend bool operator==(const ToolChoiceAuto&, const ToolChoiceAuto&) = default;
};
struct ToolChoiceAny {
  static constexpr auto kRecord = rec::describe<ToolChoiceAny>("struct variant ToolChoice::Any");
  friend bool operator==(const ToolChoiceAny&, const ToolChoiceAny&) = default;
};
struct ToolChoiceTool {
  std::string name;
  static constexpr auto kRecord = rec::describe<ToolChoiceTool>("struct variant ToolChoice::Tool",
                                                                rec::field("name", &ToolChoiceTool::name));
  friend bool operator==(const ToolChoiceTool&, const ToolChoiceTool&) = default;
};
struct ToolChoiceNone {
  static constexpr auto kRecord = rec::describe<ToolChoiceNone>("struct variant ToolChoice::None");
  friend bool operator==(const ToolChoiceNone&, const ToolChoiceNone&) = default;
};

struct ToolChoice {
  std::variant<ToolChoiceAuto, ToolChoiceAny, ToolChoiceTool, ToolChoiceNone> value;
  static constexpr auto kTagged =
      rec::tagged("ToolChoice", "type", std::array<std::string_view, 4>{"auto", "any", "tool", "none"});
  friend bool operator==(const ToolChoice&, const ToolChoice&) = default;
};

enum class Effort { High, Medium, Low };
constexpr auto record_names(Effort) { return std::array<std::string_view, 3>{"high", "medium", "low"}; }

struct OutputConfig {
  std::optional<Effort> effort;  // none: written as {}
  static constexpr auto kRecord =
      rec::describe<OutputConfig>("struct OutputConfig", rec::field("effort", &OutputConfig::effort));
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

struct ThinkingEnabled {
  std::uint32_t budget_tokens = 0;
  static constexpr auto kRecord = rec::describe<ThinkingEnabled>(
      "struct variant ThinkingConfig::Enabled", rec::field("budget_tokens", &ThinkingEnabled::budget_tokens));
  friend bool operator==(const ThinkingEnabled&, const ThinkingEnabled&) = default;
};
struct ThinkingDisabled {
  static constexpr auto kRecord = rec::describe<ThinkingDisabled>("struct variant ThinkingConfig::Disabled");
  friend bool operator==(const ThinkingDisabled&, const ThinkingDisabled&) = default;
};

struct ThinkingConfig {
  std::variant<ThinkingEnabled, ThinkingDisabled> value;
  static constexpr auto kTagged =
      rec::tagged("ThinkingConfig", "type", std::array<std::string_view, 2>{"enabled", "disabled"});
  friend bool operator==(const ThinkingConfig&, const ThinkingConfig&) = default;
};

struct MessagesRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  std::vector<RequestMessage> messages;
  std::optional<SystemPrompt> system;
  std::optional<std::vector<MessagesTool>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<bool> disable_parallel_tool_use;  // a member of the request, not of tool_choice
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<bool> stream;  // the client sets it for each operation
  std::optional<OutputConfig> output_config;
  std::optional<ThinkingConfig> thinking;
  static constexpr auto kRecord = rec::describe<MessagesRequest>(
      "struct MessagesRequest", rec::field("model", &MessagesRequest::model),
      rec::field("max_tokens", &MessagesRequest::max_tokens),
      rec::field("messages", &MessagesRequest::messages), rec::field("system", &MessagesRequest::system),
      rec::field("tools", &MessagesRequest::tools), rec::field("tool_choice", &MessagesRequest::tool_choice),
      rec::field("disable_parallel_tool_use", &MessagesRequest::disable_parallel_tool_use),
      rec::field("temperature", &MessagesRequest::temperature), rec::field("top_p", &MessagesRequest::top_p),
      rec::field("top_k", &MessagesRequest::top_k),
      rec::field("stop_sequences", &MessagesRequest::stop_sequences),
      rec::field("stream", &MessagesRequest::stream),
      rec::field("output_config", &MessagesRequest::output_config),
      rec::field("thinking", &MessagesRequest::thinking));
  friend bool operator==(const MessagesRequest&, const MessagesRequest&) = default;
};

// The body path: appends the compact JSON text to `out`.
void serialize_messages_request(const MessagesRequest& request, std::string& out);
// The value path.
nlohmann::json messages_request_to_value(const MessagesRequest& request);

// Entry writers of the value path: each adds its one member to `object`.
void write_messages_tool_fields(nlohmann::json& object, std::string_view name,
                                const std::vector<MessagesTool>& tools);
void write_tool_choice_field(nlohmann::json& object, std::string_view name, const ToolChoice& choice);
void write_output_config_field(nlohmann::json& object, std::string_view name, const OutputConfig& config);
void write_thinking_field(nlohmann::json& object, std::string_view name, const ThinkingConfig& thinking);

}  // namespace libdrov::messages_client
