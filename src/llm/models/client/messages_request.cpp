/*
 * Builds a typed request from loosely shaped JSON, using defaults where a member is missing or of
 * another type. In build_chat_request the history is first recast by convert_history_messages;
 * request_message then maps each entry to one message, and content_block maps each element to a
 * block or drops it. Messages keep the order and count of the entries, so an index found among the
 * entries also picks the message that gets the cache point. Tool definitions that
 * messages_tool_from_definition cannot read are left out.
 */
#include "llm/models/client/messages_request.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/json/members.h"
#include "base/unicode.h"
#include "llm/models/client/messages_history.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;
namespace msg = messages_client;

// The texts of a tool result's content list, joined; none when the content is not a list.
std::optional<std::string> tool_result_text(const json& element) {
  const json* content = base::json::member(element, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  std::string text;
  // Pieces are joined with no separator and items without a text are passed over: texts "a" and
  // "b" around an image give "ab". An empty list gives an empty text, not none.
  for (const json& item : *content) {
    const json* piece = base::json::member(item, "text");
    if (piece != nullptr && piece->is_string()) text += piece->get_ref<const std::string&>();
  }
  return text;
}

std::optional<msg::ContentBlock> content_block(const json& element, bool cache_point) {
  const json* type = base::json::member(element, "type");
  // An element whose `type` is missing or not a text counts as text, so {"text": "hi"} alone still
  // becomes a text block.
  const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "text";
  if (kind == "text") {
    msg::TextContent text{base::json::string_or(element, "text"), std::nullopt, std::nullopt};
    if (cache_point) text.cache_control = msg::CacheControl{};
    return msg::ContentBlock{std::move(text)};
  }
  if (kind == "tool_use") {
    const json* input = base::json::member(element, "input");
    return msg::ContentBlock{msg::ToolUseContent{base::json::string_or(element, "id"),
                                                 base::json::string_or(element, "name"),
                                                 input != nullptr ? *input : json::object(), std::nullopt}};
  }
  if (kind == "tool_result") {
    const json* is_error = base::json::member(element, "is_error");
    return msg::ContentBlock{msg::ToolResultContent{
        base::json::string_or(element, "tool_use_id"), tool_result_text(element),
        is_error != nullptr && is_error->is_boolean() ? std::optional<bool>(is_error->get<bool>())
                                                      : std::nullopt}};
  }
  return std::nullopt;  // images, thinking and the rest are not sent back
}

msg::RequestMessage request_message(const json& entry, bool last_user) {
  const json* role = base::json::member(entry, "role");
  msg::RequestMessage out;
  out.role = role != nullptr && role->is_string() && role->get_ref<const std::string&>() == "assistant"
                 ? msg::Role::Assistant
                 : msg::Role::User;
  const json* content = base::json::member(entry, "content");
  // The message is returned even without blocks, so that messages keep the positions of their
  // entries.
  if (content == nullptr || !content->is_array()) return out;
  for (std::size_t i = 0; i < content->size(); ++i) {
    // The position is counted in the source list, before any block is dropped: of three elements
    // only i = 2 can be marked, and if that one is an image, nothing in the message is marked.
    const bool cache_point = last_user && i + 1 == content->size();
    if (auto block = content_block((*content)[i], cache_point)) out.content.push_back(std::move(*block));
  }
  return out;
}

// Round to nearest; a value beyond the 32-bit range becomes an infinity instead of undefined.
float narrow_f32(double value) {
  // Casting a double outside the float range is undefined in C++, so both bounds are tested first:
  // 1e39 gives infinity. A NaN fails both comparisons and goes through the cast.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Stricter than request_message: a missing or unknown role does not count as user here, though it
// is sent as User.
bool is_user_entry(const json& entry) {
  const json* role = base::json::member(entry, "role");
  return role != nullptr && role->is_string() && role->get_ref<const std::string&>() == "user";
}

}  // namespace

std::optional<msg::MessagesTool> messages_tool_from_definition(const json& definition) {
  const json* type = base::json::member(definition, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "function")
    return std::nullopt;
  const json* function = base::json::member(definition, "function");
  if (function == nullptr || !function->is_object()) return std::nullopt;
  const json* name = base::json::member(*function, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const json* parameters = base::json::member(*function, "parameters");
  // A function without `parameters` gets the bare schema {"type": "object"}.
  return msg::MessagesTool{name->get<std::string>(),
                           base::json::string_or(*function, "description"),
                           parameters != nullptr ? *parameters : json{{"type", "object"}},
                           true,
                           std::nullopt,
                           std::nullopt};
}

msg::MessagesRequest build_chat_request(const MessagesProviderClient& record,
                                        std::vector<OpenAiMessage> history,
                                        std::optional<std::vector<json>> tools,
                                        std::optional<std::string> system_prompt,
                                        MessagesRequestStyle style) {
  MessagesHistory converted = convert_history_messages(std::move(system_prompt), std::move(history));
  const bool caching = style == MessagesRequestStyle::Caching;

  // The entry count is an index no entry has, so it stands for "no cache point"; it stays that way
  // in the plain style and when no user entry is found.
  std::size_t last_user = converted.entries.size();
  if (caching) {
    // The test reads i before lowering it, so the unsigned index can count down to 0: size 3
    // visits 2, 1, 0, and an empty list skips the loop.
    for (std::size_t i = converted.entries.size(); i-- > 0;) {
      if (is_user_entry(converted.entries[i])) {
        last_user = i;
        break;
      }
    }
  }

  msg::MessagesRequest request;
  request.model = record.model;
  // Clamped before the cast, which would otherwise wrap: 5000000000 becomes 4294967295, not
  // 705032704.
  request.max_tokens = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(record.max_tokens, std::numeric_limits<std::uint32_t>::max()));
  request.messages.reserve(converted.entries.size());
  for (std::size_t i = 0; i < converted.entries.size(); ++i) {
    request.messages.push_back(request_message(converted.entries[i], i == last_user));
  }
  // Trimming serves only the test: a blank prompt leaves `system` unset, while any other text is
  // sent with its outer whitespace.
  if (converted.system && !base::unicode::trim(*converted.system).empty()) {
    switch (style) {
      case MessagesRequestStyle::Caching:
        request.system = msg::SystemPrompt{
            std::vector<msg::SystemBlock>{{"text", std::move(*converted.system), msg::CacheControl{}}}};
        break;
      case MessagesRequestStyle::Plain:
        request.system = msg::SystemPrompt{std::move(*converted.system)};
        break;
    }
  }
  if (tools) {
    std::vector<msg::MessagesTool> kept;
    for (const json& definition : *tools) {
      if (auto tool = messages_tool_from_definition(definition)) kept.push_back(std::move(*tool));
    }
    // When no definition could be read, `tools` stays unset instead of holding an empty list.
    if (!kept.empty()) request.tools = std::move(kept);
  }
  request.temperature = narrow_f32(record.sampling.temperature);
  request.top_p = narrow_f32(record.sampling.top_p);
  return request;
}

}  // namespace libdrov::llm::models::client
