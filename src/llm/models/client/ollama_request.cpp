/*
 * Builds the chat request in two stages: the history becomes Ollama messages, then the record that
 * holds them is written as JSON. `merge_system_prompt` does the conversion in a single pass,
 * remembering the calls it has met so that later results can be named after them. The functions
 * share no mutable state.
 */
#include "llm/models/client/ollama_request.h"

#include <unordered_map>
#include <utility>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/record/writer.h"
#include "base/unicode.h"

namespace libdrov::llm::models::client {
namespace {

constexpr std::string_view kResultJsonPrefix = "ToolResultJSON:";
constexpr std::string_view kResultTextPrefix = "ToolResult:\n";

// Ollama reads arguments as an object only; a history keeps them as the model wrote them.
nlohmann::json argument_object(const nlohmann::json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    // The text "{\"a\":1}" gives the object with `a`, while "[1]" parses but is no object and ends
    // as {}, like text that does not parse.
    auto parsed = base::json::parse(arguments.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return nlohmann::json::object();
}

std::string role_of(const OpenAiMessage& m) {
  // The match is exact and the prefix stays in the content: "ToolResult: x", with no line break
  // after the colon, remains a user message.
  if (m.role == OpenAiRole::User &&
      (m.content.starts_with(kResultJsonPrefix) || m.content.starts_with(kResultTextPrefix))) {
    return "tool";
  }
  return std::string(role_name(m.role));
}

}  // namespace

std::string normalize_base_url(std::string_view base_url) {
  // White space goes first so that slashes before it are found: "host// " becomes "host//", then
  // "host". A lone "/" leaves nothing and selects the local server.
  std::string_view url = base::unicode::trim(base_url);
  while (url.ends_with('/')) url.remove_suffix(1);
  return url.empty() ? std::string(kOllamaLocalUrl) : std::string(url);
}

std::vector<OllamaMessage> merge_system_prompt(std::vector<OpenAiMessage> history,
                                               const std::optional<std::string>& system_prompt) {
  join_system_prompt(history, system_prompt);
  // Filled while walking the history, so a result finds only calls that stand before it; when an
  // id repeats, the latest name wins.
  std::unordered_map<std::string, std::string> call_names;
  std::vector<OllamaMessage> out;
  out.reserve(history.size());
  for (OpenAiMessage& m : history) {
    OllamaMessage& message = out.emplace_back();
    // The role depends on the content's prefix, so it must be settled before the content is moved
    // out.
    message.role = role_of(m);
    message.content = std::move(m.content);
    if (m.tool_calls) {
      auto& calls = message.tool_calls.emplace();
      calls.reserve(m.tool_calls->size());
      for (OpenAiToolCall& c : *m.tool_calls) {
        // A call stored without an id is answered under the id derived from its name.
        call_names.insert_or_assign(base::unicode::trim(c.id).empty() ? fallback_tool_call_id(c.name) : c.id,
                                    c.name);
        // The name is moved only now, after the map has taken its copy.
        calls.push_back({{std::move(c.name), argument_object(c.arguments)}});
      }
    }
    if (m.tool_call_id) {
      auto named = call_names.find(*m.tool_call_id);
      message.tool_name = named != call_names.end() ? named->second : std::move(*m.tool_call_id);
    }
  }
  return out;
}

OllamaChatRequest ollama_chat_request(const OllamaClient& record, std::vector<OpenAiMessage> history,
                                      std::optional<std::vector<nlohmann::json>> tools, bool stream) {
  OllamaChatRequest request;
  request.model = record.model;
  request.messages = merge_system_prompt(std::move(history), record.system_prompt);
  request.tools = std::move(tools);
  request.stream = stream;
  request.options = record.options;
  return request;
}

nlohmann::json chat_request_json(const OllamaChatRequest& request) {
  // nlohmann::json orders object keys by name, so the declared member order is not kept here as it
  // is in the text body.
  return base::record::write_sorted(request);
}

std::string serialize_chat_request(const OllamaChatRequest& request) {
  return base::record::write_text(request);
}

}  // namespace libdrov::llm::models::client
