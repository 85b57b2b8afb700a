#include "llm/agents/model_stream.h"

#include <fmt/format.h>

#include <charconv>

#include "base/json/read.h"
#include "base/unicode.h"
#include "llm/agents/agent_log.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "logging/logging.h"

namespace libdrov::llm::agents {
namespace {

using nlohmann::json;

struct FailureClasses {
  bool rate_limited = false;
  bool network = false;
  bool server = false;
  bool auth = false;
  bool bad_request = false;
  bool not_found = false;
};

FailureClasses classify(std::string_view text, std::string_view lower) {
  auto has = [](std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
  };
  FailureClasses c;
  c.rate_limited = has(text, "429") || has(lower, "rate limit") || has(lower, "too many requests");
  c.network = has(lower, "connection") || has(lower, "timeout") || has(lower, "timed out");
  c.server = has(text, "500") || has(text, "504") || has(lower, "internal server error") ||
             has(lower, "gateway timeout");
  c.auth = has(text, "401") || has(lower, "unauthorized");
  c.bad_request = has(text, "400") || has(lower, "bad request");
  c.not_found = has(text, "404") || has(lower, "not found");
  return c;
}

// A word read as an unsigned decimal after its trailing "s" are removed: an optional "+", then
// digits only, no overflow.
std::optional<std::uint64_t> read_hint_word(std::string_view word) {
  while (!word.empty() && word.back() == 's') word.remove_suffix(1);
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> delay_hint_seconds(std::string_view text) {
  for (std::string_view word : base::unicode::split_whitespace(text)) {
    if (auto v = read_hint_word(word); v && *v >= 1 && *v <= 299) return v;
  }
  return std::nullopt;
}

void send(const EventCallback& callback, AgentEvent event) {
  if (callback) (*callback)(event);
}

std::optional<std::string> non_empty_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> non_negative_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The member `key` of an object, else null.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The first of `paths` (one or two member names each) present in `usage` decides the figure: a
// present member that is not a non-negative integer still ends the search and counts as 0.
std::uint32_t first_figure(const json& usage,
                           std::initializer_list<std::pair<const char*, const char*>> paths) {
  for (const auto& [outer, inner] : paths) {
    const json* found = member(usage, outer);
    if (found != nullptr && inner != nullptr) found = member(*found, inner);
    if (found == nullptr) continue;
    if (auto v = non_negative_integer(*found)) return static_cast<std::uint32_t>(*v);
    return 0;
  }
  return 0;
}

// The entry of one stream index, made only once a fragment has something to store in it.
class LazyEntry {
 public:
  LazyEntry(std::map<std::uint64_t, ToolCallAccum>& calls, std::uint64_t key) : calls_(calls), key_(key) {}
  ToolCallAccum& get() {
    if (!entry_) entry_ = &calls_[key_];
    return *entry_;
  }
  bool has_id() {
    auto it = calls_.find(key_);
    return it != calls_.end() && it->second.id.has_value();
  }

 private:
  std::map<std::uint64_t, ToolCallAccum>& calls_;
  std::uint64_t key_;
  ToolCallAccum* entry_ = nullptr;
};

void merge_function(LazyEntry& entry, const json& function) {
  if (!function.is_object()) return;
  ToolCallAccum& e = entry.get();
  if (auto name = function.find("name"); name != function.end() && name->is_string()) {
    std::string_view trimmed = base::unicode::trim(name->get_ref<const std::string&>());
    if (!trimmed.empty()) {
      e.name = std::string(trimmed);
      if (!e.id || e.id->empty()) e.id = models::fallback_tool_call_id(trimmed);
    }
  }
  if (auto args = function.find("arguments"); args != function.end() && args->is_string()) {
    e.arguments += args->get_ref<const std::string&>();
  }
}

void merge_tool_calls(ModelResponse& response, const json& object) {
  if (auto calls = object.find("tool_calls"); calls != object.end() && calls->is_array()) {
    for (const json& call : *calls) {
      if (!call.is_object()) continue;
      std::uint64_t key = 0;
      if (auto index = call.find("index"); index != call.end())
        key = non_negative_integer(*index).value_or(0);
      LazyEntry entry(response.tool_calls, key);
      if (auto id = call.find("id"); id != call.end() && id->is_string()) {
        std::string_view trimmed = base::unicode::trim(id->get_ref<const std::string&>());
        // The first id wins.
        if (!trimmed.empty() && !entry.has_id()) entry.get().id = std::string(trimmed);
      }
      if (auto function = call.find("function"); function != call.end()) merge_function(entry, *function);
    }
  }
  if (auto function = object.find("function_call"); function != object.end()) {
    LazyEntry entry(response.tool_calls, 0);
    merge_function(entry, *function);
  }
}

void reasoning_text(ModelResponse& r, const std::string& text, ResponseSink& sink) {
  if (!r.thinking_started) {
    r.thinking_started = true;
    sink.stage_start(AgentStage::Thinking);
  }
  if (text.empty()) return;
  r.reasoning += text;
  sink.text(text, true);
}

void answer_text(ModelResponse& r, const std::string& text, ResponseSink& sink) {
  if (r.thinking_started && !r.thinking_ended) {
    r.thinking_ended = true;
    sink.stage_end(AgentStage::Thinking);
  }
  if (!r.answering_started) {
    r.answering_started = true;
    sink.stage_start(AgentStage::Answering);
  }
  if (text.empty()) return;
  r.content += text;
  sink.text(text, false);
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::string_view start_failure_label(std::string_view text) {
  const std::string lower = base::unicode::to_lower(text);
  const FailureClasses c = classify(text, lower);
  if (c.rate_limited) return "rate limited";
  if (c.network) return "network error";
  if (c.server) return "server error";
  if (c.auth) return "auth error";
  if (c.bad_request) return "bad request";
  if (c.not_found) return "not found";
  return "unknown error";
}

std::chrono::milliseconds start_retry_delay(std::string_view text, std::uint8_t attempt) {
  const std::string lower = base::unicode::to_lower(text);
  const FailureClasses c = classify(text, lower);
  // A network failure's text rarely holds a server's wait hint; numbers there are timeouts.
  if (c.rate_limited || c.server || c.auth || c.bad_request || c.not_found) {
    if (auto seconds = delay_hint_seconds(text)) return std::chrono::milliseconds(*seconds * 1000);
  }
  return std::chrono::milliseconds(std::uint64_t{1000} << attempt);
}

base::Result<std::unique_ptr<models::ChatChunkStream>> start_stream_with_retries(
    const StreamStarter& start, base::runtime::Clock& clock, std::stop_token stop,
    const EventCallback& callback) {
  std::uint8_t attempt = 0;
  for (;;) {
    auto stream = start();
    if (stream) return stream;
    const std::string text = stream.error().message;
    const std::string lower = base::unicode::to_lower(text);
    if (contains(lower, "invalid_request_error") || contains(lower, "invalid_parameter_error") ||
        contains(lower, "bad request")) {
      logging::log_error(
          kAgentLogTarget,
          "[Agent] stream_chat returned non-retriable client error (invalid request), aborting "
          "immediately. err={}",
          text);
      return base::fail(std::string(kInvalidRequestFailure), std::move(stream.error()));
    }
    if (attempt >= kStreamStartRetries) {
      logging::log_error(kAgentLogTarget, "[Agent] stream_chat failed after {} attempts, aborting. err={}",
                         kStreamStartRetries, text);
      return base::fail(std::string(kStartFailure), std::move(stream.error()));
    }
    const auto delay = start_retry_delay(text, attempt);
    ++attempt;
    logging::log_warn(kAgentLogTarget, "[Agent] stream_chat failed (attempt {}/{}), retrying in {}ms. err={}",
                      attempt, kStreamStartRetries, delay.count(), text);
    send(callback, agent_event::Text{fmt::format(
                       "\n\n\u26A0\uFE0F [Agent] Request failed ({}), retrying in {}ms ({}/{})...\n",
                       start_failure_label(text), delay.count(), attempt, kStreamStartRetries)});
    if (!clock.sleep_for(delay, stop)) return base::fail(std::string(kRunCancelled));
  }
}

models::NormalizedUsage read_chunk_usage(const json& usage) {
  models::NormalizedUsage u;
  if (!usage.is_object()) return u;
  u.input_tokens = first_figure(usage, {{"input_tokens", nullptr}, {"prompt_tokens", nullptr}});
  u.output_tokens = first_figure(usage, {{"output_tokens", nullptr}, {"completion_tokens", nullptr}});
  u.input_cached_tokens =
      first_figure(usage, {{"input_cached_tokens", nullptr}, {"prompt_tokens_details", "cached_tokens"}});
  u.output_thinking_tokens = first_figure(usage, {{"output_thinking_tokens", nullptr},
                                                  {"reasoning_tokens", nullptr},
                                                  {"completion_tokens_details", "reasoning_tokens"}});
  u.cache_creation_input_tokens = first_figure(usage, {{"cache_creation_input_tokens", nullptr}});
  return u;
}

void apply_chunk(ModelResponse& r, const models::ChatChunk& chunk, ResponseSink& sink) {
  // Chunks carry the transcript and tool arguments, which may hold secrets: only their shape is logged.
  if (!chunk.is_object()) {
    logging::log_debug(kAgentLogTarget, "Received chunk: not an object ({})", chunk.type_name());
    return;
  }
  if (logging::log_enabled(logging::Level::Debug)) {
    const auto choices = chunk.find("choices");
    logging::log_debug(kAgentLogTarget, "Received chunk: choices={}, usage={}",
                       choices != chunk.end() && choices->is_array() ? choices->size() : 0,
                       chunk.contains("usage"));
  }
  if (!r.response_id) r.response_id = non_empty_string(chunk, "id");
  if (!r.server_model) r.server_model = non_empty_string(chunk, "model");
  if (!r.system_fingerprint) r.system_fingerprint = non_empty_string(chunk, "system_fingerprint");
  if (!r.server_created) {
    if (auto created = chunk.find("created"); created != chunk.end())
      r.server_created = non_negative_integer(*created);
  }
  if (auto usage = chunk.find("usage"); usage != chunk.end()) sink.usage(read_chunk_usage(*usage));
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array()) return;
  for (const json& choice : *choices) {
    if (!choice.is_object()) continue;
    if (auto delta = choice.find("delta"); delta != choice.end()) {
      if (delta->is_object()) {
        if (auto t = delta->find("reasoning_content"); t != delta->end() && t->is_string()) {
          reasoning_text(r, t->get_ref<const std::string&>(), sink);
        }
        if (auto t = delta->find("content"); t != delta->end() && t->is_string()) {
          answer_text(r, t->get_ref<const std::string&>(), sink);
        }
        merge_tool_calls(r, *delta);
      }
    } else if (auto message = choice.find("message"); message != choice.end() && message->is_object()) {
      merge_tool_calls(r, *message);
    }
    if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string()) {
      r.finish_reason = reason->get<std::string>();
    }
  }
}

void extract_embedded_tool_calls(ModelResponse& r) {
  if (!r.tool_calls.empty() || !contains(r.content, models::client::kEmbeddedOpenTag)) return;
  auto block = models::client::parse_embedded_tool_calls(r.content);
  if (!block) return;
  r.content = std::move(block->remaining_text);
  logging::log_info(kAgentLogTarget, "Successfully extracted {} tool calls from text fallback",
                    block->values.size());
  for (std::size_t i = 0; i < block->values.size(); ++i) {
    const json& value = block->values[i];
    ToolCallAccum entry;
    if (value.is_object()) {
      if (auto id = value.find("id"); id != value.end() && id->is_string()) entry.id = id->get<std::string>();
      if (auto name = value.find("name"); name != value.end() && name->is_string())
        entry.name = name->get<std::string>();
    }
    // Arguments written as an object stay that object (as compact JSON), not "{}".
    entry.arguments = models::client::read_embedded_tool_call(value).arguments;
    r.tool_calls.emplace(i, std::move(entry));
  }
}

base::Result<ModelResponse> read_model_stream(models::ChatChunkStream& stream, std::stop_token stop,
                                              ResponseSink& sink) {
  ModelResponse response;
  for (;;) {
    if (stop.stop_requested()) return base::fail(std::string(kRunCancelled));
    auto item = stream.next(stop);
    if (!item) break;
    if (*item) {
      apply_chunk(response, **item, sink);
      continue;
    }
    if (stop.stop_requested()) return base::fail(std::string(kRunCancelled));
    const std::string& text = item->error().message;
    if (contains(text, "missing field `choices`")) {
      logging::log_warn(kAgentLogTarget, "Skipping malformed stream chunk without choices: {}", text);
      continue;
    }
    if (contains(text, "unknown variant") && contains(text, "expected one of")) {
      if (contains(text, "model_context_window_exceeded") || contains(text, "context_length_exceeded") ||
          contains(text, "context_window_exceeded")) {
        logging::log_warn(kAgentLogTarget, "Context window exceeded detected in stream chunk: {}", text);
        return base::fail(std::string(kReadFailure), base::Error("CONTEXT_LIMIT_EXCEEDED: " + text));
      }
      logging::log_warn(kAgentLogTarget, "Skipping stream chunk with unrecognized enum variant: {}", text);
      continue;
    }
    return base::fail(std::string(kReadFailure), std::move(item->error()));
  }
  return response;
}

std::vector<CollectedCall> collect_tool_calls(const std::map<std::uint64_t, ToolCallAccum>& calls) {
  std::vector<CollectedCall> out;
  models::ToolCallIds ids;
  for (const auto& [index, entry] : calls) {
    if (!entry.name) continue;
    std::string name(base::unicode::trim(*entry.name));
    if (name.empty()) continue;
    std::string id(base::unicode::trim(entry.id.value_or("")));
    if (id.empty()) id = models::fallback_tool_call_id(name);
    id = ids.unique(std::move(id), out.size());
    out.push_back({std::move(id), std::move(name), entry.arguments});
  }
  return out;
}

std::vector<models::OpenAiToolCall> to_openai_tool_calls(const std::vector<CollectedCall>& calls) {
  std::vector<models::OpenAiToolCall> out;
  out.reserve(calls.size());
  for (const auto& c : calls) {
    auto value = base::json::parse(c.arguments);
    out.push_back({c.id, c.name, value ? std::move(*value) : json(c.arguments)});
  }
  return out;
}

}  // namespace libdrov::llm::agents
