/*
 * Builds the parts of a generate-content request from chat-completion style data.
 * build_generate_request walks the history in order, sending assistant messages through
 * model_content and tool messages through function_response, while system messages are folded into
 * one text. convert_tools cleans and reads the function definitions, and generate_content_request
 * joins the pieces with the generation settings. Malformed history is mapped to fallback values,
 * whereas a function definition that cannot be read is an error. gemini_request_packet only reads
 * the pieces, so it must run before they are moved into the request.
 */
#include "llm/models/client/gemini_request.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"
#include "base/text/truncate.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "llm/models/client/openai_request.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

constexpr std::string_view kUnknownName = "unknown";
constexpr std::string_view kResultJsonPrefix = "ToolResultJSON:";
constexpr std::string_view kResultTextPrefix = "ToolResult:\n";

GeminiPart text_part(std::string text) { return GeminiPart{.text = std::move(text)}; }

GeminiPart call_part(std::string name, json args) {
  return GeminiPart{.function_call = GeminiFunctionCall{std::move(name), std::move(args)}};
}

// Stored arguments as the object a call sends: an object as it is, a text read as one, anything
// else kept under "_raw".
json stored_arguments(json arguments) {
  // The text {"a":1} becomes that object; the text hi becomes {"_raw":"hi"}; the text 5, which
  // parses but is no object, is kept as text in {"_raw":"5"}.
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    auto parsed = base::json::parse(arguments.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return {{"_raw", std::move(arguments)}};
}

GeminiContent model_content(OpenAiMessage m) {
  GeminiContent content{.role = "model", .parts = {}};
  if (m.reasoning_content)
    content.parts.push_back(GeminiPart{.text = std::move(*m.reasoning_content), .thought = true});
  // Stored calls win: when there are some, the content is sent as plain text and is not searched
  // for an embedded block.
  if (m.tool_calls && !m.tool_calls->empty()) {
    if (!m.content.empty()) content.parts.push_back(text_part(std::move(m.content)));
    for (OpenAiToolCall& call : *m.tool_calls) {
      content.parts.push_back(call_part(std::move(call.name), stored_arguments(std::move(call.arguments))));
    }
    return content;
  }
  auto block = parse_embedded_tool_calls(m.content);
  if (!block) {
    // Pushed even when empty, so an assistant message without calls still has a part.
    content.parts.push_back(text_part(std::move(m.content)));
    return content;
  }
  if (!block->remaining_text.empty()) content.parts.push_back(text_part(std::move(block->remaining_text)));
  for (const json& value : block->values) {
    EmbeddedToolCall call = read_embedded_tool_call(value);
    // The embedded form carries its arguments as text; text that does not parse becomes {} here,
    // with no "_raw" entry.
    auto args = base::json::parse(call.arguments);
    content.parts.push_back(call_part(std::move(call.name), args ? std::move(*args) : json::object()));
  }
  return content;
}

// Three stored shapes are tried in turn: bare JSON, then each prefix. A prefixed text is not valid
// JSON, so the first test cannot take it. If the JSON after a prefix does not parse, or the first
// prefix comes without a text tool_use_id, the content falls through and is sent whole, prefix
// included, under the unknown name.
GeminiFunctionResponse function_response(const std::string& content) {
  if (auto parsed = base::json::parse(content)) {
    const json& result = *parsed;
    // Only a JSON true counts as success: a missing member, 1 or the text "true" gives false.
    const json* success = base::json::member(result, "success");
    return {base::json::string_or(result, "tool_name", kUnknownName),
            {{"success", success != nullptr && success->is_boolean() && success->get<bool>()},
             {"key_path", base::json::string_or(result, "key_path")},
             {"output", gemini_tool_result_text(result)}}};
  }
  if (content.starts_with(kResultJsonPrefix)) {
    auto parsed = base::json::parse(std::string_view(content).substr(kResultJsonPrefix.size()));
    if (parsed && parsed->is_object()) {
      if (const std::string* id = base::json::string_value(base::json::member(*parsed, "tool_use_id"))) {
        const json* result = base::json::member(*parsed, "result");
        return {*id, result != nullptr ? *result : json::object()};
      }
    }
  }
  if (content.starts_with(kResultTextPrefix)) {
    if (auto parsed = base::json::parse(std::string_view(content).substr(kResultTextPrefix.size()))) {
      // tool_call_id is preferred, then id, then "unknown". The name is taken out before the next
      // line moves the parsed value into the response.
      std::string name =
          base::json::string_or(*parsed, "tool_call_id", base::json::string_or(*parsed, "id", kUnknownName));
      return {std::move(name), std::move(*parsed)};
    }
  }
  return {std::string(kUnknownName), {{"output", content}}};
}

}  // namespace

std::string gemini_tool_result_text(const json& result) {
  return base::text::truncate_with_marker(render_tool_result_text(result));
}

GeminiContents build_generate_request(std::vector<OpenAiMessage> history,
                                      const std::optional<std::string>& system_prompt) {
  GeminiContents out{system_prompt, {}};
  // Whether the last content holds the responses of the tool messages just before.
  bool answering = false;
  for (OpenAiMessage& m : history) {
    const bool tool = m.role == OpenAiRole::Tool;
    switch (m.role) {
      case OpenAiRole::System:
        out.system_instruction =
            out.system_instruction ? *out.system_instruction + "\n" + m.content : m.content;
        break;
      case OpenAiRole::User: out.contents.push_back({"user", {text_part(std::move(m.content))}}); break;
      case OpenAiRole::Assistant: out.contents.push_back(model_content(std::move(m))); break;
      case OpenAiRole::Tool: {
        GeminiPart part{.function_response = function_response(m.content)};
        // A model turn with two calls followed by two tool messages gives two contents: the
        // model's, and one "user" content with both responses in history order.
        if (answering) {
          out.contents.back().parts.push_back(std::move(part));
        } else {
          out.contents.push_back({"user", {std::move(part)}});
        }
        break;
      }
    }
    // A system message between two results does not split their content.
    if (m.role != OpenAiRole::System) answering = tool;
  }
  return out;
}

void clean_gemini_schema(json& value) {
  if (value.is_array()) {
    for (json& element : value) clean_gemini_schema(element);
    return;
  }
  if (!value.is_object()) return;
  // Both keys go before the loop, since erasing members while items() is being walked could
  // invalidate the iteration.
  value.erase("$schema");
  value.erase("additionalProperties");
  for (auto& [key, member] : value.items()) clean_gemini_schema(member);
}

base::Result<std::optional<std::vector<GeminiTool>>> convert_tools(
    const std::optional<std::vector<json>>& tools) {
  if (!tools || tools->empty()) return std::optional<std::vector<GeminiTool>>{};
  GeminiTool tool;
  for (const json& definition : *tools) {
    const json* function = base::json::member(definition, "function");
    if (function == nullptr) continue;
    json copy = *function;
    // The definitions are const, so cleaning works on the copy. contains() comes first because
    // operator[] would add a null "parameters" to a function that has none.
    if (json* parameters = copy.is_object() && copy.contains("parameters") ? &copy["parameters"] : nullptr) {
      clean_gemini_schema(*parameters);
    }
    auto declaration = base::record::read_json<GeminiFunctionDeclaration>(base::json::write(copy));
    if (!declaration) {
      return base::fail("Failed to deserialize FunctionDeclaration from tool.function",
                        std::move(declaration.error()));
    }
    tool.function_declarations.push_back(std::move(*declaration));
  }
  // When no definition had a function, the result is a success holding an empty optional, not a
  // tool with an empty list.
  if (tool.function_declarations.empty()) return std::optional<std::vector<GeminiTool>>{};
  return std::optional<std::vector<GeminiTool>>(std::vector<GeminiTool>{std::move(tool)});
}

GeminiGenerationConfig gemini_generation_config(const GeminiClientSettings& settings) {
  // The cap comes before the narrowing: 3000000000 becomes 2147483647, where a bare cast would
  // give -1294967296.
  constexpr std::uint64_t kMaxOutput = std::numeric_limits<std::int32_t>::max();
  return {static_cast<float>(settings.sampling.temperature), static_cast<float>(settings.sampling.top_p),
          static_cast<std::int32_t>(std::min(settings.max_tokens, kMaxOutput))};
}

GenerateContentRequest generate_content_request(GeminiContents contents,
                                                std::optional<std::vector<GeminiTool>> tools,
                                                const GeminiGenerationConfig& generation) {
  GenerateContentRequest request;
  request.contents = std::move(contents.contents);
  if (contents.system_instruction) {
    // The system text goes out as a content without a role, unlike the "user" and "model" entries
    // of the history.
    request.system_instruction =
        GeminiContent{std::nullopt, {text_part(std::move(*contents.system_instruction))}};
  }
  request.tools = std::move(tools);
  request.generation_config = generation;
  return request;
}

json gemini_request_packet(const GeminiContents& contents,
                           const std::optional<std::vector<GeminiTool>>& tools) {
  return {{"system_instruction", contents.system_instruction ? json(*contents.system_instruction) : json()},
          {"contents", base::record::write_sorted(contents.contents)},
          {"tools", tools ? base::record::write_sorted(*tools) : json()}};
}

}  // namespace libdrov::llm::models::client
