/*
 * Starts a model's streamed reply, retrying failed starts, and folds its chunks into one
 * ModelResponse while passing text, stages and usage to a sink. read_model_stream gives each good
 * chunk to apply_chunk, which joins text and gathers tool call fragments by stream index. On a
 * finished response, extract_embedded_tool_calls can fill in calls written in the answer text; it
 * has to come before collect_tool_calls, whose list to_openai_tool_calls turns into message form.
 * Failures are mostly told apart by words in their text, so that wording decides between retry,
 * skip and abort.
 */
#include "llm/agents/model_stream.h"

#include <fmt/format.h>

#include <charconv>

#include "base/json/read.h"
#include "base/text/redact_secrets.h"
#include "base/unicode.h"
#include "llm/agents/agent_log.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "logging/logging.h"

namespace libdrov::llm::agents {
namespace {

using nlohmann::json;

// Several flags can be set for one text; the order in which they are tested then decides.
struct FailureClasses {
  bool rate_limited = false;
  bool network = false;
  bool server = false;
  bool auth = false;
  bool bad_request = false;
  bool not_found = false;
};

// `lower` must be the lower-case form of `text`. These are plain substring tests, so "504 Gateway
// Timeout" sets network through "timeout" as well as server, and a code also matches inside a
// longer number.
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
  // from_chars accepts no leading "+", so it is removed first.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // "30s" gives 30, but "30ms" is left as "30m" and refused, so milliseconds are not taken for
  // seconds.
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The first word in range wins. The upper bound passes over status codes such as 429: "429 retry
// after 20s" gives 20.
std::optional<std::uint64_t> delay_hint_seconds(std::string_view text) {
  for (std::string_view word : base::unicode::split_whitespace(text)) {
    if (auto v = read_hint_word(word); v && *v >= 1 && *v <= 299) return v;
  }
  return std::nullopt;
}

void send(const EventCallback& callback, AgentEvent event) {
  if (callback) (*callback)(event);
}

// Treating an empty string as absent lets apply_chunk take the value from a later chunk.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The agent counts tokens in 32 bits: each figure keeps its low 32 bits.
models::NormalizedUsage low_32_bits(const models::NormalizedUsage& u) {
  // For example, 4294967301 becomes 5.
  auto low = [](std::uint64_t v) -> std::uint64_t { return static_cast<std::uint32_t>(v); };
  return {low(u.input_tokens), low(u.input_cached_tokens), low(u.output_tokens),
          low(u.output_thinking_tokens), low(u.cache_creation_input_tokens)};
}

// The entry of one stream index, made only once a fragment has something to store in it.
class LazyEntry {
 public:
  LazyEntry(std::map<std::uint64_t, ToolCallAccum>& calls, std::uint64_t key) : calls_(calls), key_(key) {}
  ToolCallAccum& get() {
    // The pointer can be kept because std::map does not move its entries when others are added.
    if (!entry_) entry_ = &calls_[key_];
    return *entry_;
  }
  // Looks the key up with find, since operator[] would create the entry just by asking.
  bool has_id() {
    auto it = calls_.find(key_);
    return it != calls_.end() && it->second.id.has_value();
  }

 private:
  std::map<std::uint64_t, ToolCallAccum>& calls_;
  std::uint64_t key_;
  ToolCallAccum* entry_ = nullptr;
};

// Once a call is oversized it stays so, and later fragments are ignored; a cut-off piece of JSON
// would be of no use.
void append_arguments(ToolCallAccum& e, std::string_view fragment) {
  if (e.oversized) return;
  // The stored text never exceeds the limit, so the subtraction cannot wrap, while adding the two
  // sizes could.
  if (fragment.size() > kMaxToolArgumentsBytes - e.arguments.size()) {
    e.oversized = true;
    // The swap gives the buffer back, which clear() need not do.
    std::string().swap(e.arguments);
    return;
  }
  e.arguments += fragment;
}

// The entry is made even when the fragment holds neither a usable name nor arguments;
// collect_tool_calls leaves out entries that never got a name.
void merge_function(LazyEntry& entry, const models::ChatChunkFunction& function) {
  ToolCallAccum& e = entry.get();
  if (function.name) {
    std::string_view trimmed = base::unicode::trim(*function.name);
    if (!trimmed.empty()) {
      // A later name replaces the earlier one, while argument fragments are joined.
      e.name = std::string(trimmed);
      // The fallback then counts as the entry's id, so an id arriving in a later fragment does not
      // replace it.
      if (!e.id || e.id->empty()) e.id = models::fallback_tool_call_id(trimmed);
    }
  }
  if (function.arguments) append_arguments(e, *function.arguments);
}

void merge_tool_calls(ModelResponse& response, const models::ChatChunkDelta& delta) {
  if (delta.tool_calls) {
    for (const models::ChatChunkToolCall& call : *delta.tool_calls) {
      LazyEntry entry(response.tool_calls, call.index);
      // The id is stored before the function is merged; otherwise the fallback made from the name
      // would take its place.
      if (call.id) {
        std::string_view trimmed = base::unicode::trim(*call.id);
        // The first id wins.
        if (!trimmed.empty() && !entry.has_id()) entry.get().id = std::string(trimmed);
      }
      if (call.function) merge_function(entry, *call.function);
    }
  }
  if (delta.function_call) {
    // This form carries no index, so its fragments all go to entry 0.
    LazyEntry entry(response.tool_calls, 0);
    merge_function(entry, *delta.function_call);
  }
}

// The stage opens even for an empty piece. Reasoning that comes after the answer began is still
// added and sent, but opens no second Thinking stage.
void reasoning_text(ModelResponse& r, const std::string& text, ResponseSink& sink) {
  if (!r.thinking_started) {
    r.thinking_started = true;
    sink.stage_start(AgentStage::Thinking);
  }
  if (text.empty()) return;
  r.reasoning += text;
  sink.text(text, true);
}

// The first content piece, even an empty one, ends Thinking before Answering starts, so the two
// stages do not overlap. With reasoning but no content, thinking_ended stays false in the
// response.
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

std::size_t function_text_bytes(const std::optional<models::ChatChunkFunction>& function) {
  return function && function->arguments ? function->arguments->size() : 0;
}

// The answer, reasoning and argument text a chunk brings.
std::size_t chunk_text_bytes(const models::ChatChunk& chunk) {
  // Names and ids are not counted, only text that can grow with the length of the reply.
  std::size_t bytes = 0;
  for (const models::ChatChunkChoice& choice : chunk.choices) {
    const models::ChatChunkDelta& delta = choice.delta;
    if (delta.content) bytes += delta.content->size();
    if (delta.reasoning_content) bytes += delta.reasoning_content->size();
    bytes += function_text_bytes(delta.function_call);
    if (delta.tool_calls) {
      for (const models::ChatChunkToolCall& call : *delta.tool_calls)
        bytes += function_text_bytes(call.function);
    }
  }
  return bytes;
}

}  // namespace

// The first matching class names the failure, so "504 Gateway Timeout" is called a network error
// and not a server error.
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

// `attempt` is the number of retries already made. Without a usable hint the wait doubles: 0 gives
// 1000 ms, 1 gives 2000 ms, 2 gives 4000 ms. It has to stay small, because a shift by 64 or more
// is undefined.
std::chrono::milliseconds start_retry_delay(std::string_view text, std::uint8_t attempt) {
  const std::string lower = base::unicode::to_lower(text);
  const FailureClasses c = classify(text, lower);
  // A network failure's text rarely holds a server's wait hint; numbers there are timeouts.
  if (c.rate_limited || c.server || c.auth || c.bad_request || c.not_found) {
    if (auto seconds = delay_hint_seconds(text)) return std::chrono::milliseconds(*seconds * 1000);
  }
  return std::chrono::milliseconds(std::uint64_t{1000} << attempt);
}

// Runs `start` once and then at most kStreamStartRetries more times. The final failure wraps the
// last error, so the cause stays with it.
base::Result<std::unique_ptr<models::ChatChunkStream>> start_stream_with_retries(
    const StreamStarter& start, base::runtime::Clock& clock, std::stop_token stop,
    const EventCallback& callback, base::runtime::Instant deadline) {
  std::uint8_t attempt = 0;
  for (;;) {
    auto stream = start();
    if (stream) return stream;
    const std::string text = stream.error().message;
    const std::string lower = base::unicode::to_lower(text);
    // A provider's failure text carries its answer's body, which may quote the request or a key.
    const std::string logged =
        logging::log_enabled(logging::Level::Error) ? base::text::redact_secrets(text) : "";
    // Tested before the retry count, because sending the same invalid request again cannot help. A
    // bare "400" without one of these phrases is still retried.
    if (contains(lower, "invalid_request_error") || contains(lower, "invalid_parameter_error") ||
        contains(lower, "bad request")) {
      logging::log_error(
          kAgentLogTarget,
          "[Agent] stream_chat returned non-retriable client error (invalid request), aborting "
          "immediately. err={}",
          logged);
      return base::fail(std::string(kInvalidRequestFailure), std::move(stream.error()));
    }
    if (attempt >= kStreamStartRetries) {
      logging::log_error(kAgentLogTarget, "[Agent] stream_chat failed after {} attempts, aborting. err={}",
                         kStreamStartRetries, logged);
      return base::fail(std::string(kStartFailure), std::move(stream.error()));
    }
    // A wait carried by the error itself comes before one read from its text or the doubling
    // delay.
    const auto delay = stream.error().asked_wait().value_or(start_retry_delay(text, attempt));
    // A retry after the deadline would start a request the run has no time left for.
    if (deadline - clock.now() < delay) {
      logging::log_error(kAgentLogTarget,
                         "[Agent] stream_chat retry in {}ms would start past the run's deadline; aborting. "
                         "err={}",
                         delay.count(), logged);
      return base::fail(std::string(kStartFailure), std::move(stream.error()));
    }
    // Raised after the delay was worked out from the old value, so the first retry waits by
    // attempt 0 but is reported as 1.
    ++attempt;
    logging::log_warn(kAgentLogTarget, "[Agent] stream_chat failed (attempt {}/{}), retrying in {}ms. err={}",
                      attempt, kStreamStartRetries, delay.count(), logged);
    send(callback, agent_event::Text{fmt::format(
                       "\n\n\u26A0\uFE0F [Agent] Request failed ({}), retrying in {}ms ({}/{})...\n",
                       start_failure_label(text), delay.count(), attempt, kStreamStartRetries)});
    // A sleep that returns false ends the run as cancelled instead of starting another request.
    if (!clock.sleep_for(delay, stop)) return base::fail(std::string(kRunCancelled));
  }
}

void apply_chunk(ModelResponse& r, const models::ChatChunk& chunk, ResponseSink& sink) {
  // Chunks carry the transcript and tool arguments, which may hold secrets: only their shape is logged.
  if (logging::log_enabled(logging::Level::Debug)) {
    logging::log_debug(kAgentLogTarget, "Received chunk: choices={}, usage={}", chunk.choices.size(),
                       chunk.usage.has_value());
  }
  // The first non-empty value is kept for these fields, so chunks that repeat or omit them change
  // nothing.
  if (!r.response_id) r.response_id = non_empty(chunk.id);
  if (!r.server_model) r.server_model = non_empty(chunk.model);
  if (!r.system_fingerprint) r.system_fingerprint = non_empty(chunk.system_fingerprint);
  if (!r.server_created) r.server_created = chunk.created;
  for (const models::ChatChunkChoice& choice : chunk.choices) {
    const models::ChatChunkDelta& delta = choice.delta;
    // Reasoning goes before content, so a chunk holding both sends its reasoning before Thinking
    // is closed.
    if (delta.reasoning_content) reasoning_text(r, *delta.reasoning_content, sink);
    if (delta.content) answer_text(r, *delta.content, sink);
    merge_tool_calls(r, delta);
    // Unlike the fields above, the last reason given wins.
    if (choice.finish_reason) r.finish_reason = *choice.finish_reason;
  }
  // A chunk's usage counts the chunk's own text, so it is booked after that text's estimate,
  // which it then replaces.
  if (chunk.usage) sink.usage(low_32_bits(*chunk.usage));
}

void extract_embedded_tool_calls(ModelResponse& r) {
  // Calls that came as proper fragments take precedence; the answer text is then left untouched.
  if (!r.tool_calls.empty() || !contains(r.content, models::client::kEmbeddedOpenTag)) return;
  auto block = models::client::parse_embedded_tool_calls(r.content);
  if (!block) return;
  // The answer keeps only the text around the block. When parsing fails, the return above leaves
  // the content whole.
  r.content = std::move(block->remaining_text);
  logging::log_info(kAgentLogTarget, "Successfully extracted {} tool calls from text fallback",
                    block->values.size());
  // The position in the block becomes the key, which keeps the written order in
  // collect_tool_calls. Missing ids and names stay unset and are dealt with there.
  for (std::size_t i = 0; i < block->values.size(); ++i) {
    const json& value = block->values[i];
    ToolCallAccum entry;
    if (value.is_object()) {
      if (auto id = value.find("id"); id != value.end() && id->is_string()) entry.id = id->get<std::string>();
      if (auto name = value.find("name"); name != value.end() && name->is_string())
        entry.name = name->get<std::string>();
    }
    // Arguments written as an object stay that object (as compact JSON), not "{}".
    append_arguments(entry, models::client::read_embedded_tool_call(value).arguments);
    r.tool_calls.emplace(i, std::move(entry));
  }
}

// Text already passed to the sink is not taken back when this fails or is cancelled; the partial
// response is dropped.
base::Result<ModelResponse> read_model_stream(models::ChatChunkStream& stream, std::stop_token stop,
                                              ResponseSink& sink) {
  ModelResponse response;
  models::ChatChunk spare;
  std::size_t streamed = 0;
  for (;;) {
    if (stop.stop_requested()) return base::fail(std::string(kRunCancelled));
    auto item = stream.next_in_place(spare, stop);
    if (!item) break;
    if (*item) {
      const models::ChatChunk& chunk = ***item;
      // Counted before the chunk is applied, so the chunk that crosses the limit is neither stored
      // nor sent.
      streamed += chunk_text_bytes(chunk);
      if (streamed > kMaxResponseTextBytes) {
        // Shifting right by 20 turns bytes into MiB.
        return base::fail(std::string(kReadFailure),
                          base::Error(fmt::format("the model's response streamed more than {} MiB of text",
                                                  kMaxResponseTextBytes >> 20)));
      }
      apply_chunk(response, chunk, sink);
      // Checked after the merge, because only then is it known which indexes opened new entries.
      if (response.tool_calls.size() > kMaxResponseToolCalls) {
        return base::fail(std::string(kReadFailure),
                          base::Error(fmt::format("the model's response opened more than {} tool calls",
                                                  kMaxResponseToolCalls)));
      }
      continue;
    }
    // A stop can itself make the read fail, so it is reported as a cancelled run and not as a read
    // failure.
    if (stop.stop_requested()) return base::fail(std::string(kRunCancelled));
    const std::string& text = item->error().message;
    // One chunk without choices is skipped and reading goes on; what was gathered so far is kept.
    if (contains(text, "missing field `choices`")) {
      logging::log_warn(kAgentLogTarget, "Skipping malformed stream chunk without choices: {}", text);
      continue;
    }
    if (contains(text, "unknown variant") && contains(text, "expected one of")) {
      // A context limit can arrive as an enum value the chunk parser does not know. It must end
      // the read, while other unknown values only cost their chunk, so it is tested first.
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

// The map is sorted by stream index, so the calls come out in that order whatever order their
// fragments arrived in.
std::vector<CollectedCall> collect_tool_calls(const std::map<std::uint64_t, ToolCallAccum>& calls) {
  std::vector<CollectedCall> out;
  models::ToolCallIds ids;
  for (const auto& [index, entry] : calls) {
    if (!entry.name) continue;
    std::string name(base::unicode::trim(*entry.name));
    if (name.empty()) continue;
    std::string id(base::unicode::trim(entry.id.value_or("")));
    if (id.empty()) id = models::fallback_tool_call_id(name);
    // One ToolCallIds serves the whole list, so each id is checked against those before it.
    // out.size() is the call's position among the kept calls, not its stream index.
    id = ids.unique(std::move(id), out.size());
    // Oversized arguments become "{}", and the flag goes along so that they can be told from a
    // call that really had an empty object.
    out.push_back(
        {std::move(id), std::move(name), entry.oversized ? "{}" : entry.arguments, entry.oversized});
  }
  return out;
}

std::vector<models::OpenAiToolCall> to_openai_tool_calls(const std::vector<CollectedCall>& calls) {
  std::vector<models::OpenAiToolCall> out;
  out.reserve(calls.size());
  for (const auto& c : calls) {
    // Arguments that do not parse are kept as a JSON string of the raw text, so a broken call such
    // as {"a": still shows what the model wrote.
    auto value = base::json::parse(c.arguments);
    out.push_back({c.id, c.name, value ? std::move(*value) : json(c.arguments)});
  }
  return out;
}

}  // namespace libdrov::llm::agents
