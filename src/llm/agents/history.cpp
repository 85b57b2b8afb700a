/*
 * Prepares what an agent run sends to its model: a cleaned history, a system message in front when
 * one is needed, the tool definitions and a token estimate. Imported messages pass one filter in
 * order, then lose tool calls that got no answer, and only then replace the agent's history.
 * build_request_messages and RequestEstimator both ask request_system_message whether the prompt
 * goes in, so the list and its estimate agree. Tool definitions are cached inside the agent, keyed
 * by the tools' serials and the text of the size hint, which comes from the model's output budget.
 */
#include "llm/agents/history.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "llm/agents/token_estimate.h"
#include "logging/logging.h"

namespace libdrov::llm::agents {
namespace {

using models::OpenAiMessage;
using models::OpenAiRole;

constexpr std::string_view kToolResultJsonPrefix = "ToolResultJSON:";

// The size hint of core_write's content description, from the output budget of the agent's model.
struct WriteHint {
  std::uint64_t output_max_tokens = 0;
  std::string_view source;
  // At least 1, so the hint cannot tell the model to write nothing.
  std::uint64_t safe_chars = 1;
  std::string text;
};

// A configured entry for the agent's provider and model wins over the catalogue's figure. The
// limit is 1.125 characters per output token, rounded down: 8192 tokens give 9216 characters, and
// 0 tokens give 0, which is raised to 1. The text starts with a space so that it can be joined
// directly to an existing description.
WriteHint write_hint(const Agent& agent) {
  const auto& p = agent.provider;
  WriteHint hint{.source = "config_models"};
  bool found = false;
  for (const auto& e : p.entries) {
    if (e.provider_id == p.provider_id && e.model_name == p.model) {
      hint.output_max_tokens = e.output_max_tokens;
      hint.source = "provider_configs";
      found = true;
      break;
    }
  }
  if (!found) hint.output_max_tokens = catalogue::resolve_model_info(p.model).output_max_tokens;
  const double budget = std::floor(static_cast<double>(hint.output_max_tokens) * 1.5 * 0.75);
  hint.safe_chars = budget < 1.0 ? 1 : static_cast<std::uint64_t>(budget);
  hint.text = fmt::format(
      " To avoid truncation and invalid JSON, keep this content <= {} chars per call (derived from "
      "output_max_tokens={} via {}). Split into multiple core_write calls with append=true if needed. "
      "Ensure JSON escaping: newlines as \\\\n, quotes as \\\", backslashes as \\\\.",
      hint.safe_chars, hint.output_max_tokens, hint.source);
  return hint;
}

// The type and presence of each level are checked before it is read, because indexing a const JSON
// object with an absent key is undefined.
bool is_core_write(const nlohmann::json& def) {
  const auto* function = def.is_object() && def.contains("function") ? &def["function"] : nullptr;
  return function && function->is_object() && function->contains("name") && (*function)["name"].is_string() &&
         (*function)["name"] == "core_write";
}

// A definition without a content description is left alone. A blank or non-string description is
// replaced by the hint without its leading space. The hint must not be empty, since substr(1)
// would throw.
void add_write_hint(nlohmann::json& def, const std::string& hint) {
  const nlohmann::json::json_pointer pointer("/function/parameters/properties/content/description");
  if (!def.contains(pointer)) return;
  auto& value = def[pointer];
  std::string text = value.is_string() ? std::string(base::unicode::trim(value.get<std::string>())) : "";
  value = text.empty() ? hint.substr(1) : text + hint;
}

bool has_tool_calls(const OpenAiMessage& m) { return m.tool_calls && !m.tool_calls->empty(); }

bool is_blank(std::string_view text) { return base::unicode::trim(text).empty(); }

// "ToolResultJSON:{...}" as written by older front ends becomes "ToolResult:\n{...}" with the
// call id folded into the result object.
void rewrite_tool_result_json(OpenAiMessage& message) {
  if (message.role != OpenAiRole::User || !message.content.starts_with(kToolResultJsonPrefix)) return;
  auto value = base::json::parse(std::string_view(message.content).substr(kToolResultJsonPrefix.size()));
  // Text that does not parse leaves the message as it was, prefix included.
  if (!value) return;
  nlohmann::json result = nlohmann::json::object();
  // JSON that is not an object leaves the result an empty object.
  if (value->is_object()) {
    std::string id;
    if (auto it = value->find("tool_use_id"); it != value->end() && it->is_string())
      id = it->get<std::string>();
    auto found = value->find("result");
    if (found == value->end()) {
      if (!id.empty()) result["tool_call_id"] = id;
    } else if (id.empty()) {
      // Without an id the result is taken as it is, even when it is not an object.
      result = *found;
    } else if (found->is_object()) {
      result = *found;
      result["tool_call_id"] = id;
    } else {
      // A bare value has no place for the id, so it is wrapped: result 5 with id "a" becomes an
      // object with raw 5 and tool_call_id "a".
      result["raw"] = *found;
      result["tool_call_id"] = id;
    }
  }
  message.content = "ToolResult:\n" + base::json::write(result);
}

// The index of the last assistant message with tool calls when no tool message follows it.
std::optional<std::size_t> find_dangling_tool_calls(const std::vector<OpenAiMessage>& history) {
  // User, system and plain assistant messages are passed over. The list [user, assistant with
  // calls, user] gives 1. One tool message after the calls is enough to give nothing, even if
  // other calls of that assistant message have no reply.
  for (std::size_t i = history.size(); i-- > 0;) {
    if (history[i].role == OpenAiRole::Tool) return std::nullopt;
    if (history[i].role == OpenAiRole::Assistant && has_tool_calls(history[i])) return i;
  }
  return std::nullopt;
}

// Unanswered calls are trimmed wherever they stand last, not only at the very end, so a restored
// session never sends a request every provider rejects.
void clean_message_history(std::vector<OpenAiMessage>& messages) {
  // An erase moves later messages down, so the index is looked up anew each time. Each turn
  // shortens the list, which ends the loop.
  while (auto index = find_dangling_tool_calls(messages)) {
    logging::log_warn(
        kAgentLogTarget,
        "[Agent] clean_message_history: removing trailing dangling assistant+tool_calls message "
        "(no tool reply). index={}",
        *index);
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(*index));
  }
}

}  // namespace

std::string find_model_base_url(const Agent& agent) {
  const auto& p = agent.provider;
  for (const auto& e : p.entries) {
    if (e.provider_id == p.provider_id && e.model_name == p.model) return e.base_url;
  }
  // A second pass, because falling back within the first would let an earlier entry of the same
  // provider hide the exact model match.
  for (const auto& e : p.entries) {
    if (e.provider_id == p.provider_id) return e.base_url;
  }
  return {};
}

std::size_t trim_pending_tool_calls(std::vector<OpenAiMessage>& history, std::string_view session_id) {
  std::size_t removed = 0;
  while (auto index = find_dangling_tool_calls(history)) {
    logging::log_warn(
        kAgentLogTarget,
        "[Agent] trim_pending_tool_calls: removing dangling assistant with tool_calls at index {}. "
        "session_id={}",
        *index, session_id);
    history.erase(history.begin() + static_cast<std::ptrdiff_t>(*index));
    ++removed;
  }
  if (removed > 0) {
    logging::log_warn(
        kAgentLogTarget,
        "[Agent] Post-loop cleanup: removed {} dangling assistant+tool_call message(s) to prevent "
        "corrupted session history. session_id={}",
        removed, session_id);
  }
  return removed;
}

void import_messages(Agent& agent, std::vector<OpenAiMessage> messages) {
  const std::size_t original = messages.size();
  std::vector<OpenAiMessage> kept;
  kept.reserve(original);
  // Trimmed ids of the latest assistant message's calls that have no reply yet.
  std::unordered_set<std::string> pending;
  bool prev_is_assistant = false;
  for (auto& m : messages) {
    switch (m.role) {
      case OpenAiRole::Assistant: {
        prev_is_assistant = true;
        // Once another assistant message comes, replies to the earlier one's calls no longer
        // count.
        pending.clear();
        // Reasoning alone does not keep a message. The dropped message has still cleared the
        // pending ids, so tool messages right after it are dropped too.
        if (is_blank(m.content) && !has_tool_calls(m)) {
          logging::log_debug(kAgentLogTarget,
                             "[Agent] Cleaning empty assistant message during import: content_len={}, "
                             "tool_calls={}, reasoning={}",
                             m.content.size(), m.tool_calls.has_value(),
                             m.reasoning_content && !is_blank(*m.reasoning_content));
          break;
        }
        if (m.tool_calls) {
          for (const auto& call : *m.tool_calls) {
            std::string_view id = base::unicode::trim(call.id);
            if (!id.empty()) pending.emplace(id);
          }
        }
        kept.push_back(std::move(m));
        break;
      }
      case OpenAiRole::Tool: {
        const std::string id(base::unicode::trim(m.tool_call_id.value_or("")));
        // Erasing the id lets each call be answered once, so a second reply with the same id is
        // dropped. The flag stays set across tool messages, which keeps several replies in a row.
        if (prev_is_assistant && !id.empty() && pending.erase(id) > 0) {
          kept.push_back(std::move(m));
        } else {
          logging::log_debug(kAgentLogTarget,
                             "[Agent] Cleaning orphan tool message during import: tool_call_id={}, "
                             "pending_ids_count={}, prev_role_is_assistant={}",
                             m.tool_call_id.value_or("unknown"), pending.size(), prev_is_assistant);
        }
        break;
      }
      case OpenAiRole::System:
      case OpenAiRole::User:
        pending.clear();
        prev_is_assistant = false;
        kept.push_back(std::move(m));
        break;
    }
  }
  // This runs after the filter because dropping an orphan can leave calls unanswered. For an
  // assistant message calling "a" and a reply to "b", the reply goes first and the assistant
  // message here.
  clean_message_history(kept);
  if (kept.size() < original) {
    logging::log_warn(kAgentLogTarget,
                      "[Agent] Message history cleaned during import: original={}, cleaned={}", original,
                      kept.size());
  }
  // Covers both the filter and the trim; the rewriting below changes texts but not the count.
  agent.removed_on_import = original - kept.size();
  if (agent.removed_on_import != 0) {
    logging::log_warn(
        kAgentLogTarget,
        "[Agent] import_messages: removed {} orphan/empty messages during import. session_id={}",
        agent.removed_on_import, agent.session_id);
  }
  for (auto& m : kept) rewrite_tool_result_json(m);
  agent.history = std::move(kept);
  // Set even when nothing was removed, since the whole list was exchanged.
  agent.history_replaced_since_usage = true;
}

// A system message at any position in the history keeps the prompt out. An empty prompt still
// makes a message; only an unset one does not.
std::optional<OpenAiMessage> request_system_message(const Agent& agent,
                                                    const std::vector<OpenAiMessage>& history) {
  const auto& prompt = agent.provider.system_prompt;
  if (!prompt) return std::nullopt;
  for (const auto& m : history) {
    if (m.role == OpenAiRole::System) return std::nullopt;
  }
  return OpenAiMessage{OpenAiRole::System, *prompt, {}, {}, {}};
}

std::vector<OpenAiMessage> build_request_messages(const Agent& agent,
                                                  const std::vector<OpenAiMessage>& history) {
  auto system_message = request_system_message(agent, history);
  if (!system_message) return history;
  std::vector<OpenAiMessage> out;
  out.reserve(history.size() + 1);
  out.push_back(std::move(*system_message));
  out.insert(out.end(), history.begin(), history.end());
  return out;
}

std::uint32_t estimate_request_tokens(const Agent& agent,
                                      const std::vector<nlohmann::json>& tool_definitions) {
  return RequestEstimator(tool_definitions).estimate(agent);
}

// The definitions are estimated once, with no messages, so one estimator serves one fixed tool
// list.
RequestEstimator::RequestEstimator(const std::vector<nlohmann::json>& tool_definitions)
    : definitions_(estimate_messages_tokens({}, tool_definitions, kCjkCharsPerToken, kNonCjkCharsPerToken)) {}

// With 10 messages counted and 12 present, just the last two are estimated. Only a shorter history
// starts the count again, so messages already counted must not be edited or exchanged between
// calls.
std::uint32_t RequestEstimator::estimate(const Agent& agent) {
  const auto& history = agent.history;
  if (history.size() < counted_) {
    counted_ = 0;
    history_ = 0;
  }
  for (; counted_ < history.size(); ++counted_) {
    history_ = billing::saturating_add(
        history_, estimate_message_tokens(history[counted_], kCjkCharsPerToken, kNonCjkCharsPerToken));
  }
  std::uint32_t total = billing::saturating_add(history_, definitions_);
  // Kept out of history_ and estimated on each call, because the prompt can change between calls
  // and a system message can enter the history.
  if (auto system_message = request_system_message(agent, history)) {
    total = billing::saturating_add(
        total, estimate_message_tokens(*system_message, kCjkCharsPerToken, kNonCjkCharsPerToken));
  }
  return total;
}

// The cache is written although the agent is const, so calls for the same agent must not run at
// the same time.
std::shared_ptr<const std::vector<nlohmann::json>> build_tool_definitions(const Agent& agent) {
  const WriteHint hint = write_hint(agent);
  ToolDefinitionCache& cache = agent.tool_definitions;
  // Serials are compared in order and by number, so adding, removing or reordering tools makes a
  // new list.
  const bool current =
      cache.definitions != nullptr && cache.write_hint == hint.text &&
      std::ranges::equal(cache.serials, agent.tools, {}, {}, [](const auto& tool) { return tool->serial(); });
  if (!current) {
    // The cache is emptied first and its definitions are stored last. If a tool throws in between,
    // the next call finds no definitions and builds them again.
    cache = ToolDefinitionCache{};
    auto defs = std::make_shared<std::vector<nlohmann::json>>();
    defs->reserve(agent.tools.size());
    cache.serials.reserve(agent.tools.size());
    for (const auto& tool : agent.tools) {
      nlohmann::json def = tool->definition();
      if (is_core_write(def)) {
        add_write_hint(def, hint.text);
        ++cache.write_definitions;
      }
      defs->push_back(std::move(def));
      cache.serials.push_back(tool->serial());
    }
    cache.write_hint = hint.text;
    cache.definitions = std::move(defs);
  }
  const auto& p = agent.provider;
  // Logged on each call, also when the list came from the cache, once per core_write definition.
  for (std::size_t i = 0; i < cache.write_definitions; ++i) {
    logging::log_info(kAgentLogTarget,
                      "[ToolHint] core_write budget: provider={}, model={}, output_max_tokens={}, source={}, "
                      "safe_chars={}",
                      p.provider_id, p.model, hint.output_max_tokens, hint.source, hint.safe_chars);
  }
  return cache.definitions;
}

base::Result<void> set_system_prompt(Agent& agent, std::string prompt) {
  auto& p = agent.provider;
  p.system_prompt = std::move(prompt);
  // After a failure here request_system_message already gives the new prompt, because it reads the
  // stored one and not the handle.
  auto handle = models::resolve_provider(p.cache, p.provider_id, p.model, p.entries, p.system_prompt);
  if (!handle) return std::unexpected(handle.error());
  p.handle = std::move(*handle);
  return {};
}

}  // namespace libdrov::llm::agents
