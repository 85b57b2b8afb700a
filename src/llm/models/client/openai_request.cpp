/*
 * Turns a stored conversation, tool definitions and sampling settings into one chat-completions
 * request body. build_chat_request drives it: the system prompt is joined in, same-role messages
 * are merged if asked, convert sends each message to the helper for its role, and an optional last
 * pass drops tool messages that answer no announced call. Tool definitions and numeric settings
 * are filled in afterwards. Nothing is shared between calls; messages are moved from step to step,
 * so a message given to a step must not be read again. The order of the steps matters, because the
 * later ones rely on roles and ids that the earlier ones settle.
 */
#include "llm/models/client/openai_request.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/record/read.h"
#include "base/text/truncate.h"
#include "base/unicode.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "logging/logging.h"

namespace libdrov::llm::models::client {

namespace {

constexpr std::string_view kLogTarget = "libdrov::llm::models::client::alibaba_cloud_coding_plan";
constexpr std::string_view kResultJsonPrefix = "ToolResultJSON:";
constexpr std::string_view kResultTextPrefix = "ToolResult:\n";
// Stands for a missing call id. A stored id that is literally "unknown" is therefore treated as no
// id at all.
constexpr std::string_view kUnknownId = "unknown";

using base::text::truncate_with_marker;

using base::json::string_member;
using base::json::string_or;

// Tool messages stay apart: each answers its own call. Two assistant turns keep all their calls.
std::vector<OpenAiMessage> merge_same_role_messages(std::vector<OpenAiMessage> history) {
  // User "a" followed by user "b" gives one message "a\n\nb". An empty content adds no separator,
  // so an assistant turn that holds just calls leaves the text before it unchanged.
  std::vector<OpenAiMessage> out;
  out.reserve(history.size());
  for (OpenAiMessage& m : history) {
    if (out.empty() || out.back().role != m.role || m.role == OpenAiRole::Tool) {
      out.push_back(std::move(m));
      continue;
    }
    OpenAiMessage& last = out.back();
    if (!m.content.empty()) {
      if (!last.content.empty()) last.content += "\n\n";
      last.content += m.content;
    }
    if (m.role == OpenAiRole::Assistant && m.tool_calls) {
      // The earlier turn may have had no call list, so one is made before the later turn's calls
      // are appended in order.
      if (!last.tool_calls) last.tool_calls.emplace();
      for (OpenAiToolCall& c : *m.tool_calls) last.tool_calls->push_back(std::move(c));
    }
  }
  return out;
}

RequestMessage plain(OpenAiRole role, std::string content) {
  return RequestMessage{.role = role, .content = std::move(content)};
}

// Tool text is cut to size here, so callers pass it whole.
RequestMessage tool_message(std::string id, std::string_view text) {
  return RequestMessage{
      .role = OpenAiRole::Tool, .content = truncate_with_marker(text), .tool_call_id = std::move(id)};
}

// The older textual tool-result forms in user messages, else the message as it is.
RequestMessage convert_user(std::string content, const ChatRequestOptions& options) {
  if (content.size() >= kResultJsonPrefix.size() && content.starts_with(kResultJsonPrefix)) {
    auto parsed = base::json::parse(std::string_view(content).substr(kResultJsonPrefix.size()));
    if (parsed && parsed->is_object()) {
      const std::string id = string_or(*parsed, "tool_use_id", std::string(kUnknownId));
      // Without a usable id no tool message can be formed; the content then fails the second
      // prefix test as well ("ToolResultJSON:" is not "ToolResult:\n") and goes out unchanged as
      // user text.
      if (id != kUnknownId) {
        const nlohmann::json result = parsed->contains("result") ? (*parsed)["result"] : nlohmann::json();
        std::string text;
        if (const auto out = string_member(result, "stdout")) {
          text = *out;
        } else if (const auto err = string_member(result, "stderr")) {
          text = *err;
        } else {
          text = base::json::write(result);
        }
        return tool_message(id, text);
      }
    }
  }
  if (content.size() >= kResultTextPrefix.size() && content.starts_with(kResultTextPrefix)) {
    const std::string_view rest = std::string_view(content).substr(kResultTextPrefix.size());
    // Text after the prefix that is not JSON leaves the whole message, prefix included, as user
    // text. JSON that is not an object, such as 42, is kept as the text "42" with the unknown id.
    if (auto parsed = base::json::parse(rest)) {
      std::string text(rest);
      std::string id(kUnknownId);
      if (parsed->is_object()) {
        if (const auto out = string_member(*parsed, "stdout")) {
          text = *out;
        } else if (const auto err = string_member(*parsed, "stderr")) {
          text = *err;
        }
        id = string_or(*parsed, "tool_call_id", id);
      }
      // Without an id this result would be removed by the later orphan pass, so under that option
      // it becomes user text and its output is kept. The cut is made here because plain() does not
      // shorten.
      if (options.drop_orphan_tool_messages && id == kUnknownId) {
        return plain(OpenAiRole::User, "Tool output: " + truncate_with_marker(text));
      }
      return tool_message(std::move(id), text);
    }
  }
  return plain(OpenAiRole::User, std::move(content));
}

RequestToolCall request_call(std::string id, std::string name, std::string arguments) {
  return RequestToolCall{.id = std::move(id), .function = {std::move(name), std::move(arguments)}};
}

// Stored calls take precedence: the content is searched for an embedded block only when the
// message has no call list, and an empty list still counts as having one.
RequestMessage convert_assistant(OpenAiMessage m, const ChatRequestOptions& options) {
  RequestMessage out = plain(OpenAiRole::Assistant, std::move(m.content));
  if (m.tool_calls && options.tool_calls_as_text) {
    for (const OpenAiToolCall& c : *m.tool_calls) {
      if (!out.content.empty()) out.content += "\n\n";
      out.content += "Tool Call: " + c.name + " (" + base::json::write(c.arguments) + ")";
    }
  } else if (m.tool_calls) {
    // Stored ids stand; a blank one is derived from the name and kept apart from the others.
    ToolCallIds ids;
    // Every stored id is reserved before any is derived; in a single pass, a blank first call
    // could be given the id that a later call already holds.
    for (const OpenAiToolCall& c : *m.tool_calls) {
      if (!base::unicode::trim(c.id).empty()) ids.reserve(c.id);
    }
    std::vector<RequestToolCall> calls;
    for (std::size_t i = 0; i < m.tool_calls->size(); ++i) {
      OpenAiToolCall& c = (*m.tool_calls)[i];
      // The name is read here for the fallback id and moved away on the next statement, so these
      // two must keep their order.
      std::string id =
          base::unicode::trim(c.id).empty() ? ids.unique(fallback_tool_call_id(c.name), i) : std::move(c.id);
      calls.push_back(request_call(std::move(id), std::move(c.name), base::json::write(c.arguments)));
    }
    // An empty call list leaves the field unset rather than sending an empty array.
    if (!calls.empty()) out.tool_calls = std::move(calls);
  } else if (options.convert_embedded_blocks) {
    if (auto block = parse_embedded_tool_calls(out.content)) {
      if (options.tool_calls_as_text) {
        out.content = std::move(block->remaining_text);
      } else if (!block->values.empty()) {
        // A block that yielded no values does not get here, and the content then keeps the block's
        // text.
        ToolCallIds ids;
        std::vector<RequestToolCall> calls;
        for (ResolvedToolCall& c : resolve_embedded_tool_calls(block->values, ids)) {
          calls.push_back(request_call(std::move(c.id), std::move(c.name), std::move(c.arguments)));
        }
        out.tool_calls = std::move(calls);
        out.content = std::move(block->remaining_text);
      }
    }
  }
  // Done last, so that content emptied by cutting out a block is filled too. White space alone is
  // not empty and stays as it is.
  if (options.blank_assistant_content && out.content.empty()) out.content = " ";
  return out;
}

RequestMessage convert_tool(OpenAiMessage m) {
  std::string id = m.tool_call_id.value_or(std::string(kUnknownId));
  // A tool message has to name the call it answers; without an id the output is sent as user text
  // instead.
  if (id == kUnknownId) return plain(OpenAiRole::User, "Tool output: " + m.content);
  auto parsed = base::json::parse(m.content);
  if (!parsed) return tool_message(std::move(id), m.content);
  return tool_message(std::move(id), render_tool_result_text(*parsed));
}

RequestMessage convert(OpenAiMessage m, const ChatRequestOptions& options) {
  switch (m.role) {
    case OpenAiRole::System: return plain(OpenAiRole::System, std::move(m.content));
    case OpenAiRole::User: return convert_user(std::move(m.content), options);
    case OpenAiRole::Assistant: return convert_assistant(std::move(m), options);
    case OpenAiRole::Tool: return convert_tool(std::move(m));
  }
  // Reached for a role value that no case names; such a message is sent as user text.
  return plain(OpenAiRole::User, std::move(m.content));
}

// A tool message is kept only when the assistant message before it announced its id, once.
std::vector<RequestMessage> drop_orphan_tool_messages(std::vector<RequestMessage> messages) {
  std::vector<RequestMessage> out;
  // Ids announced by the latest assistant message and not yet answered. A system or user message
  // empties the set, so an answer that comes after one is an orphan. If the assistant announces a
  // and b, then tool messages a, a, b follow, the second a is dropped and b is still kept.
  std::unordered_set<std::string> pending;
  for (RequestMessage& m : messages) {
    switch (m.role) {
      case OpenAiRole::Assistant:
        pending.clear();
        if (m.tool_calls) {
          for (const RequestToolCall& c : *m.tool_calls) {
            if (!base::unicode::trim(c.id).empty()) pending.insert(c.id);
          }
        }
        break;
      case OpenAiRole::Tool: {
        const std::string id = m.tool_call_id.value_or("");
        // The erase both tests the id and uses it up, which is what makes a repeated answer an
        // orphan.
        if (id.empty() || pending.erase(id) == 0) {
          logging::log_warn(
              kLogTarget,
              "[AlibabaCloudCodingPlan] Dropped orphan tool message (tool_call_id='{}') before request", id);
          continue;
        }
        break;
      }
      case OpenAiRole::System:
      case OpenAiRole::User: pending.clear(); break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Whether `object` has no members but those named.
bool has_only(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
  // An empty object passes, so required members must be checked by the caller.
  for (const auto& [key, value] : object.items()) {
    if (std::find(names.begin(), names.end(), key) == names.end()) return false;
  }
  return true;
}

// A tool definition in the chat-completions form. The definitions the tools write take the direct
// way, member by member; any other shape is read as text by the record reader, which gives the
// failure texts.
base::Result<ChatTool> read_chat_tool(const nlohmann::json& definition) {
  // An empty result means "not the direct form", not a failure; the record reader then decides.
  // The local name hides the message helper plain() in this function.
  const auto plain = [&]() -> std::optional<ChatTool> {
    if (!definition.is_object() || !has_only(definition, {"type", "function"})) return std::nullopt;
    const auto type = definition.find("type");
    const auto function = definition.find("function");
    // The end checks come before the dereferences and must stay first, as a missing member has no
    // value to look at.
    if (type == definition.end() || *type != "function" || function == definition.end() ||
        !function->is_object() || !has_only(*function, {"name", "description", "parameters", "strict"})) {
      return std::nullopt;
    }
    const auto end = function->end();
    const auto name = function->find("name");
    const auto description = function->find("description");
    const auto parameters = function->find("parameters");
    const auto strict = function->find("strict");
    if (name == end || !name->is_string()) return std::nullopt;
    if (description != end && !description->is_string()) return std::nullopt;
    if (parameters != end && (parameters->is_null() || base::json::holds_binary(*parameters)))
      return std::nullopt;
    if (strict != end && !strict->is_boolean()) return std::nullopt;
    ChatTool tool;
    tool.function.name = name->get<std::string>();
    if (description != end) tool.function.description = description->get<std::string>();
    if (parameters != end) tool.function.parameters = *parameters;
    if (strict != end) tool.function.strict = strict->get<bool>();
    return tool;
  }();
  if (plain) return std::move(*plain);
  return base::record::read_json<ChatTool>(base::json::write(definition));
}

}  // namespace

// Ids are matched exactly. Embedded block conversion is left at its default, on, for each
// provider.
ChatRequestOptions chat_request_options(std::string_view provider_id, bool is_reasoner) {
  ChatRequestOptions o;
  if (provider_id == "openrouter" || provider_id == "openai_compatible") o.merge_same_role = true;
  if (provider_id == "deepseek") {
    o.merge_same_role = true;
    o.blank_assistant_content = true;
    o.tool_calls_as_text = is_reasoner;
  }
  if (provider_id == "alibaba_cloud_coding_plan") o.drop_orphan_tool_messages = true;
  return o;
}

std::string render_tool_result_text(const nlohmann::json& result) {
  const std::string name = string_or(result, "tool_name", "unknown");
  const std::string key_path = string_or(result, "key_path");
  bool success = false;
  if (result.is_object()) {
    auto it = result.find("success");
    // Success needs a boolean true; a missing member or the text "true" reads as a failure.
    success = it != result.end() && it->is_boolean() && it->get<bool>();
  }
  const std::string summary = string_or(result, "response_summary");
  const std::string out = string_or(result, "stdout");
  const std::string err = string_or(result, "stderr");

  // With name core_bash, path ls, no success member, empty stdout and stderr "no", the text is
  // "core_bash ls fail (stdout=0B stderr=2B)\n\nstderr:\nno".
  std::string text = name;
  if (!key_path.empty()) text += " " + key_path;
  text += success ? " ok" : " fail";
  if (!out.empty() || !err.empty()) {
    text += " (stdout=" + std::to_string(out.size()) + "B stderr=" + std::to_string(err.size()) + "B)";
  }
  if (const std::string_view trimmed = base::unicode::trim(summary); !trimmed.empty()) {
    text += "\n";
    text += trimmed;
  }
  // Only one stream is shown, stdout first; when both have text, the stderr size in the first line
  // is the sign that there was more.
  if (!out.empty()) {
    text += "\n\nstdout:\n" + out;
  } else if (!err.empty()) {
    text += "\n\nstderr:\n" + err;
  }
  return text;
}

base::Result<ChatCompletionsRequest> build_chat_request(const ChatCompletionsSettings& settings,
                                                        std::vector<OpenAiMessage> history,
                                                        std::optional<std::vector<nlohmann::json>> tools,
                                                        bool stream, const ChatRequestOptions& options) {
  join_system_prompt(history, settings.system_prompt);
  // Merging works on stored roles, before conversion, so a tool message that convert() turns into
  // user text is not joined to its neighbours.
  if (options.merge_same_role) history = merge_same_role_messages(std::move(history));

  ChatCompletionsRequest request;
  request.messages.reserve(history.size());
  for (OpenAiMessage& m : history) request.messages.push_back(convert(std::move(m), options));
  // This must follow conversion: user texts may have become tool messages by then, and blank call
  // ids and embedded calls have received the ids that answers are matched against.
  if (options.drop_orphan_tool_messages)
    request.messages = drop_orphan_tool_messages(std::move(request.messages));

  // An empty list is treated like none: neither the tools nor the tool choice is set.
  if (tools && !tools->empty()) {
    std::vector<ChatTool> converted;
    converted.reserve(tools->size());
    for (const nlohmann::json& definition : *tools) {
      auto tool = read_chat_tool(definition);
      // One unreadable definition fails the whole request; no partial tool list is sent.
      if (!tool) {
        return base::fail("Failed to convert tool definition to the chat-completions tool form",
                          std::move(tool.error()));
      }
      converted.push_back(std::move(*tool));
    }
    request.tools = std::move(converted);
    request.tool_choice = "auto";
  }

  request.model = settings.model;
  request.frequency_penalty = static_cast<float>(settings.sampling.frequency_penalty);
  constexpr std::uint64_t kMaxTokens = std::numeric_limits<std::uint32_t>::max();
  // The limit is applied in 64 bits before narrowing: 4294967296 becomes 4294967295, where a bare
  // cast would wrap it to 0.
  request.max_tokens = static_cast<std::uint32_t>(std::min(settings.output_max_tokens, kMaxTokens));
  request.presence_penalty = static_cast<float>(settings.sampling.presence_penalty);
  request.stream = stream;
  if (stream) request.stream_options = StreamOptions{true};
  request.temperature = static_cast<float>(settings.sampling.temperature);
  request.top_p = static_cast<float>(settings.sampling.top_p);
  return request;
}

}  // namespace libdrov::llm::models::client
