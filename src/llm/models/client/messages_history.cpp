#include "llm/models/client/messages_history.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/text/truncate.h"
#include "base/unicode.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "llm/models/client/openai_request.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kEmptyText = "(empty)";

bool is_blank(std::string_view text) { return base::unicode::trim(text).empty(); }

json text_block(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

json tool_use_block(std::string id, std::string name, json input) {
  return {
      {"type", "tool_use"}, {"id", std::move(id)}, {"name", std::move(name)}, {"input", std::move(input)}};
}

bool failed_result(const json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("success");
  return it != value.end() && it->is_boolean() && !it->get<bool>();
}

json tool_result_entry_block(std::string id, const json& value) {
  return {{"type", "tool_result"},
          {"tool_use_id", std::move(id)},
          {"content", json::array({text_block(tool_result_block(value))})},
          {"is_error", failed_result(value)}};
}

// Structured arguments: an object as it is, a string holding an object's JSON as that object,
// anything else wrapped as {"_raw": ...} so that `input` is always an object.
json structured_input(const json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    auto parsed = base::json::parse(arguments.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return {{"_raw", arguments}};
}

// An element of an embedded block: only string members count; the arguments text is parsed as
// whatever JSON it holds, {} when it is not JSON.
json embedded_tool_use(const json& element) {
  std::string arguments = base::json::string_or(element, "arguments", "{}");
  auto input = base::json::parse(arguments);
  return tool_use_block(base::json::string_or(element, "id", kUnknown),
                        base::json::string_or(element, "name", kUnknown),
                        input ? std::move(*input) : json::object());
}

std::string_view entry_role(const json& entry) { return entry["role"].get_ref<const std::string&>(); }

// The ids of the calls a text-form tool result may answer: those of the assistant entry right
// before the user entry it would join, less the ones that entry has answered already.
std::unordered_set<std::string> open_tool_use_ids(const std::vector<json>& entries) {
  std::unordered_set<std::string> ids;
  if (entries.empty()) return ids;
  const json* assistant = &entries.back();
  const json* user = nullptr;
  if (entry_role(*assistant) == "user") {
    if (entries.size() < 2) return ids;
    user = assistant;
    assistant = &entries[entries.size() - 2];
  }
  for (const json& block : (*assistant)["content"]) {
    if (block["type"] == "tool_use") ids.insert(block["id"].get<std::string>());
  }
  if (user != nullptr) {
    for (const json& block : (*user)["content"]) {
      if (block["type"] == "tool_result") ids.erase(block["tool_use_id"].get<std::string>());
    }
  }
  return ids;
}

void append_entry(std::vector<json>& entries, std::string_view role, std::vector<json> blocks) {
  if (entries.empty() && role == "assistant") {
    entries.push_back({{"role", "user"}, {"content", json::array({text_block("Continue")})}});
  }
  if (!entries.empty() && entry_role(entries.back()) == role) {
    json& content = entries.back()["content"];
    for (json& b : blocks) content.push_back(std::move(b));
    return;
  }
  // An entry without content would be refused.
  if (blocks.empty()) blocks.push_back(text_block(std::string(kEmptyText)));
  entries.push_back({{"role", std::string(role)}, {"content", std::move(blocks)}});
}

// The protocol wants the answers to the previous calls before anything else a user entry says.
void results_first(json& entry) {
  if (entry_role(entry) != "user") return;
  auto& blocks = entry["content"].get_ref<json::array_t&>();
  std::stable_partition(blocks.begin(), blocks.end(),
                        [](const json& block) { return block["type"] == "tool_result"; });
}

}  // namespace

std::string tool_result_block(const json& value) {
  std::string text = render_tool_result_text(value);
  if (base::json::string_or(value, "stdout", "").empty() &&
      base::json::string_or(value, "stderr", "").empty()) {
    text += "\n\n";
    text += base::json::write(value);
  }
  return base::text::truncate_with_marker(text);
}

std::optional<std::pair<std::string, json>> tool_message_block(std::string_view text) {
  if (text.starts_with(kToolResultJsonPrefix)) {
    auto parsed = base::json::parse(text.substr(kToolResultJsonPrefix.size()));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto id = parsed->find("tool_use_id");
    if (id == parsed->end() || !id->is_string()) return std::nullopt;
    auto result = parsed->find("result");
    return std::pair{id->get<std::string>(), result != parsed->end() ? *result : json::object()};
  }
  if (text.starts_with(kToolResultTextPrefix)) {
    auto parsed = base::json::parse(text.substr(kToolResultTextPrefix.size()));
    if (!parsed) return std::nullopt;
    std::string id(kUnknown);
    if (parsed->is_object()) {
      auto found = parsed->find("tool_call_id");
      if (found == parsed->end()) found = parsed->find("id");
      if (found != parsed->end() && found->is_string()) id = found->get<std::string>();
    }
    return std::pair{std::move(id), std::move(*parsed)};
  }
  return std::nullopt;
}

MessagesHistory convert_history_messages(std::optional<std::string> system,
                                         std::vector<OpenAiMessage> messages) {
  MessagesHistory out{std::move(system), {}};
  std::vector<json>& entries = out.entries;
  for (OpenAiMessage& m : messages) {
    if (m.role == OpenAiRole::System) {
      out.system = out.system ? *out.system + "\n" + m.content : std::move(m.content);
      continue;
    }
    std::string text = m.reasoning_content
                           ? "<thought>\n" + *m.reasoning_content + "\n</thought>\n\n" + m.content
                           : std::move(m.content);
    const bool has_calls = m.role == OpenAiRole::Assistant && m.tool_calls && !m.tool_calls->empty();
    if (m.role != OpenAiRole::Tool && !has_calls && is_blank(text)) text = kEmptyText;

    std::vector<json> blocks;
    std::string_view role = "user";
    if (m.role == OpenAiRole::Tool) {
      auto parsed = base::json::parse(text);
      const json value = parsed ? std::move(*parsed) : json{{"raw", text}};
      blocks.push_back(tool_result_entry_block(m.tool_call_id.value_or(std::string(kUnknown)), value));
      append_entry(entries, role, std::move(blocks));
      continue;
    }
    if (auto carried = tool_message_block(text);
        carried && open_tool_use_ids(entries).contains(carried->first)) {
      blocks.push_back(tool_result_entry_block(std::move(carried->first), carried->second));
      append_entry(entries, role, std::move(blocks));
      continue;
    }
    if (m.role == OpenAiRole::User) {
      blocks.push_back(text_block(std::move(text)));
    } else if (m.tool_calls) {
      role = "assistant";
      if (!is_blank(text)) blocks.push_back(text_block(std::move(text)));
      for (OpenAiToolCall& call : *m.tool_calls) {
        blocks.push_back(
            tool_use_block(std::move(call.id), std::move(call.name), structured_input(call.arguments)));
      }
    } else {
      role = "assistant";
      if (auto embedded = parse_embedded_tool_calls(text)) {
        if (!is_blank(embedded->remaining_text))
          blocks.push_back(text_block(std::move(embedded->remaining_text)));
        for (const json& element : embedded->values) blocks.push_back(embedded_tool_use(element));
      } else {
        blocks.push_back(text_block(std::move(text)));
      }
    }
    append_entry(entries, role, std::move(blocks));
  }
  for (json& entry : entries) results_first(entry);
  return out;
}

}  // namespace libdrov::llm::models::client
