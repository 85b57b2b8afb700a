/*
 * Covers both ends of a summarising model call without making the call itself. Before it, the
 * settings become a system prompt, the archived events become a request text, and the provider
 * entries are searched for an endpoint. After it, the reply is reduced to a JSON summary, which is
 * wrapped into a system message for the history. That message uses the same summary tags the
 * reading side looks for. The functions share no state; they are tied together only by those tags.
 */
#include "session/compaction/summariser.h"

#include <utility>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/text/redact_secrets.h"
#include "base/unicode.h"
#include "catalogue/sampling.h"

namespace libdrov::session::compaction {
namespace {

using base::unicode::trim;

constexpr std::string_view kSummaryOpen = "<summary>";
constexpr std::string_view kSummaryClose = "</summary>";

// The model is asked, in the prompt's own language, to act as a conversation compressor: answer
// only with a summary block holding JSON with nine fixed members, refer to code by file, function
// and line range instead of copying it, and write REDACTED for anything that looks like a secret.
constexpr std::string_view kPromptHead =
    "你是一个会话压缩器。你会收到旧对话与工具轨迹，请生成结构化摘要。\n\n要求：\n"
    "- 只输出 <summary>...</summary>，不要输出任何其它文本。\n"
    "- <summary> 内必须是 JSON。\n"
    "- JSON "
    "必须包含字段：goals,current_state,decisions,code_changes,tool_trace,errors_and_fixes,open_todos,"
    "constraints,next_steps。\n"
    "- 不要复制长段代码/长输出；用文件名、函数名、行号范围、变更意图来表达。\n"
    "- 不要包含任何密钥/令牌；发现疑似 secret 用 REDACTED 替换。\n";

// The trimmed text between the first opening tag and the first closing tag after it. A closing
// tag standing before every opening tag counts as missing.
std::optional<std::string_view> between_tags(std::string_view text) {
  const std::size_t open = text.find(kSummaryOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(kSummaryClose);
  const std::size_t inner = open + kSummaryOpen.size();
  // Having the closing tag at or after the end of the opening one keeps the unsigned subtraction
  // below from wrapping. With the two tags back to back the result is an empty view, not a missing
  // one.
  if (close == std::string_view::npos || close < inner) return std::nullopt;
  return trim(text.substr(inner, close - inner));
}

// Walks choices[0].message.content and checks the type at each step, because get_ref throws on a
// value that is not a string. The view points into the reply, which must stay alive while it is
// used. An empty view finds no tags later and so ends in the raw form.
std::string_view reply_text(const nlohmann::json& reply) {
  if (!reply.is_object()) return {};
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return {};
  const nlohmann::json& first = choices->front();
  if (!first.is_object()) return {};
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  return content->get_ref<const std::string&>();
}

nlohmann::json raw_summary(std::string_view text) {
  return nlohmann::json{{"raw", base::text::redact_secrets(std::string(text))}};
}

}  // namespace

std::string summariser_system_prompt(const SessionCompactionConfig& settings) {
  // The normalised form is used both for the comparison and in the prompt: " AUTO " selects the
  // automatic line, and "zh-CN" is written as "zh-cn".
  const std::string language = base::unicode::to_lower(trim(settings.sess_compress_summary_output_language));
  std::string prompt(kPromptHead);
  if (language.empty() || language == "auto") {
    prompt += "- 语言跟随对话主语言（auto）。";
  } else {
    prompt += "- 输出语言固定为：" + language + "。";
  }
  prompt +=
      "\n- 目标摘要长度不超过 " + std::to_string(settings.sess_compress_summary_max_tokens) + " tokens。\n";
  return prompt;
}

std::string summariser_request_text(const std::optional<nlohmann::json>& previous_summary,
                                    const std::optional<std::string>& instructions,
                                    std::string_view event_lines) {
  std::string text;
  // Presence decides, so an optional that holds a JSON null still writes the block.
  if (previous_summary) {
    text +=
        "<previous_summary_json>\n" + base::json::write(*previous_summary) + "\n</previous_summary_json>\n\n";
  }
  if (instructions) {
    const std::string_view trimmed = trim(*instructions);
    if (!trimmed.empty()) {
      text += "<instructions>\n";
      text += trimmed;
      text += "\n</instructions>\n\n";
    }
  }
  text += "<events>\n";
  text += event_lines;
  text += "\n</events>";
  return text;
}

llm::models::ProviderClientValues summariser_client_values(
    const std::vector<config::RuntimeProviderConfigPartial>& providers, std::string_view provider_id,
    std::string_view model, std::string system_prompt) {
  // Three passes run from the strictest match to the loosest, and each later pass stops at once
  // when an entry was already found. An entry whose model_name matches therefore wins over an
  // earlier one that matches only by model_id. The pointer refers into the caller's list and is
  // used only within this call.
  const config::RuntimeProviderConfigPartial* chosen = nullptr;
  for (const auto& entry : providers) {
    if (entry.provider_id == provider_id && entry.model_name == model) {
      chosen = &entry;
      break;
    }
  }
  for (const auto& entry : providers) {
    if (chosen != nullptr) break;
    if (entry.provider_id == provider_id && entry.model_id == model) chosen = &entry;
  }
  for (const auto& entry : providers) {
    if (chosen != nullptr) break;
    if (entry.provider_id == provider_id) chosen = &entry;
  }
  llm::models::ProviderClientValues v;
  v.provider_id = std::string(provider_id);
  if (chosen != nullptr) {
    v.provider_protocol = chosen->provider_protocol;
    v.base_url = chosen->base_url;
    v.api_key = chosen->api_key;
  }
  // The requested model is kept even when the last pass settled on an entry for another model:
  // that entry supplies only the protocol, address and key.
  v.model = std::string(model);
  v.sampling = catalogue::kPlainSampling;
  v.modalities_input = "Text";
  v.modalities_output = "Text";
  v.system_prompt = std::move(system_prompt);
  // These limits are the same for every entry. They do not follow the chosen entry or the summary
  // length named in the prompt.
  v.output_max_tokens = 8192;
  v.input_max_tokens = 131072;
  v.context_window = 131072;
  return v;
}

std::optional<nlohmann::json> summary_between_tags(std::string_view text) {
  const auto inner = between_tags(text);
  if (!inner) return std::nullopt;
  auto parsed = base::json::parse(*inner);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Each failure keeps as much text as is still useful. A reply "no idea" without tags becomes
// {"raw": "no idea"}, while tags around "oops" give {"raw": "oops"}, because by then the tags were
// found and only the inner text is kept.
nlohmann::json read_summary_reply(const nlohmann::json& reply) {
  const std::string_view text = reply_text(reply);
  const auto inner = between_tags(text);
  if (!inner) return raw_summary(text);
  auto parsed = base::json::parse(*inner);
  if (!parsed) return raw_summary(*inner);
  return std::move(*parsed);
}

llm::models::OpenAiMessage wrap_session_memory(const nlohmann::json& summary) {
  llm::models::OpenAiMessage message;
  // The system role matters beyond the model: render_event_lines gives no event for system
  // messages, so a memory message in the history is not listed among the events of a later
  // compaction.
  message.role = llm::models::OpenAiRole::System;
  message.content = std::string(kSessionMemoryTag) + "\n<summary>\n" + base::json::write_pretty(summary) +
                    "\n</summary>\n</session_memory>";
  return message;
}

}  // namespace libdrov::session::compaction
