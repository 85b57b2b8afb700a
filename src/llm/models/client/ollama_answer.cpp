/*
 * Turns a streamed body into queued chunks and failures, and separately reshapes a whole answer.
 * Each pull on OllamaChunkStream feeds the decoder until an item is ready; the decoder splits
 * lines, reads each into OllamaLineFacts by a quick scan or a full parse, and apply turns those
 * facts into items. `finished_` is the gate these steps share: once it is set, later calls add
 * nothing. convert_ollama_answer uses no decoder state, only the same helpers for call names, ids
 * and arguments.
 */
#include "llm/models/client/ollama_answer.h"

#include <limits>
#include <utility>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/unicode.h"
#include "llm/models/client/json_scan.h"

namespace libdrov::llm::models::client {
namespace {

using base::json::member;
using base::json::non_negative_integer;
using nlohmann::json;

constexpr std::string_view kUnknownName = "unknown";

// `arguments` as the text a call carries: a text as it is, any other value as compact JSON.
std::string argument_text(const json* arguments) {
  // Missing arguments become "{}", so the text still reads as a JSON object. A value that is
  // already a text is not quoted again, while the object {"n": 1} is written out as {"n":1}.
  if (arguments == nullptr) return "{}";
  return arguments->is_string() ? arguments->get<std::string>() : base::json::write(*arguments);
}

// Accepts null for a call without a usable function; that, or a `name` that is not a text, gives
// "unknown".
std::string call_name(const json* function) {
  const std::string* name =
      function != nullptr ? base::json::string_value(member(*function, "name")) : nullptr;
  return name != nullptr ? *name : std::string(kUnknownName);
}

std::string call_id(std::uint64_t n) { return "call_" + std::to_string(n); }

ChatChunk delta_chunk(ChatChunkDelta delta) {
  ChatChunk chunk;
  chunk.choices.emplace_back().delta = std::move(delta);
  return chunk;
}

// The members of a line read in full that the decoder acts on.
OllamaLineFacts line_facts(const json& line) {
  OllamaLineFacts facts;
  // An error ends the reading here: apply stops the stream on it, so the line's other members
  // would go unused.
  if (const json* error = member(line, "error")) {
    facts.error = error->is_string() ? error->get<std::string>() : base::json::write(*error);
    return facts;
  }
  if (const json* prompt = member(line, "prompt_eval_count"))
    facts.prompt_eval_count = non_negative_integer(*prompt);
  if (const json* eval = member(line, "eval_count")) facts.eval_count = non_negative_integer(*eval);
  const json* done = member(line, "done");
  facts.done = done != nullptr && done->is_boolean() && done->get<bool>();
  if (const std::string* reason = base::json::string_value(member(line, "done_reason")))
    facts.done_reason = *reason;
  if (const json* message = member(line, "message")) {
    facts.has_message = true;
    if (const std::string* content = base::json::string_value(member(*message, "content")))
      facts.content = *content;
    // This points into `line`, so the parsed value must outlive the facts; handle_line keeps it
    // alive until apply returns.
    facts.tool_calls = member(*message, "tool_calls");
  }
  return facts;
}

// A line of text alone, in the server's usual members: read in one pass, or none.
std::optional<OllamaLineFacts> scan_plain_line(std::string_view text) {
  OllamaLineFacts facts;
  JsonScanner s(text);
  std::string ignored;
  std::uint64_t duration = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Each branch sets the key's number through the comma operator and returns the scan's own
  // result. A key not listed returns false, and so does an unlisted one inside `message`, such as
  // `tool_calls`; the line then goes to the full parse.
  const bool read = s.object([&](std::string_view key, int& slot) {
    if (key == "model") return slot = 0, s.string(ignored);
    if (key == "created_at") return slot = 1, s.string(ignored);
    if (key == "done") return slot = 2, s.boolean(facts.done);
    if (key == "done_reason") return slot = 3, s.string(facts.done_reason.emplace());
    if (key == "prompt_eval_count") return slot = 4, s.count(kMax, facts.prompt_eval_count.emplace());
    if (key == "eval_count") return slot = 5, s.count(kMax, facts.eval_count.emplace());
    if (key == "total_duration") return slot = 6, s.count(kMax, duration);
    if (key == "load_duration") return slot = 7, s.count(kMax, duration);
    if (key == "prompt_eval_duration") return slot = 8, s.count(kMax, duration);
    if (key == "eval_duration") return slot = 9, s.count(kMax, duration);
    if (key == "message") {
      slot = 10;
      facts.has_message = true;
      return s.object([&](std::string_view inner, int& inner_slot) {
        if (inner == "role") return inner_slot = 0, s.string(ignored);
        if (inner == "content") return inner_slot = 1, s.string(facts.content.emplace());
        return false;
      });
    }
    return false;
  });
  // The facts may be partly filled when the scan stops, so they are dropped as a whole and
  // handle_line reads the line again from its start.
  if (!read || !s.at_end()) return std::nullopt;
  return facts;
}

class OllamaChunkStream final : public ChatChunkStream {
 public:
  OllamaChunkStream(base::http::ResponseStream body, OllamaDecoderOptions options)
      : body_(std::move(body)), decoder_(std::move(options)) {}

  std::optional<StreamItem> next(const std::stop_token& stop) override {
    // One read may complete no line or several, so reading goes on until something is queued, and
    // the queue is emptied before the next read. The body is touched only while the decoder is
    // unfinished, because it is released once the decoder ends.
    while (ready_.empty() && !decoder_.finished()) {
      auto more = body_->next_into(bytes_, stop);
      if (!more) {
        decoder_.read_failure(std::move(more.error()), ready_);
      } else if (!*more) {
        decoder_.finish(ready_);
      } else {
        decoder_.feed(bytes_, ready_);
      }
      // Nothing more is read once the decoder has ended; the transfer goes with the body.
      if (decoder_.finished()) body_.reset();
    }
    if (ready_.empty()) return std::nullopt;
    StreamItem item = std::move(ready_.front());
    ready_.pop_front();
    return item;
  }

 private:
  std::optional<base::http::ResponseStream> body_;
  OllamaStreamDecoder decoder_;
  std::string bytes_;  // the last bytes read, kept for their room
  std::deque<StreamItem> ready_;
};

}  // namespace

// `lines_` takes its bound from `options_`, not from the moved parameter, which relies on
// `options_` being declared first.
OllamaStreamDecoder::OllamaStreamDecoder(OllamaDecoderOptions options)
    : options_(std::move(options)), lines_(options_.max_line_bytes) {}

// Items already queued stay ahead of the failure, and nothing follows it because feed,
// read_failure and finish all check `finished_`.
void OllamaStreamDecoder::fail(base::Error error, std::deque<StreamItem>& out) {
  finished_ = true;
  text_.clear();
  out.push_back(std::unexpected(std::move(error)));
}

void OllamaStreamDecoder::feed(std::string_view bytes, std::deque<StreamItem>& out) {
  if (finished_) return;
  complete_.clear();
  auto fed = lines_.feed(bytes, complete_);
  for (const std::string& line : complete_) {
    if (finished_) return;
    handle_line(line, out);
  }
  // Looked at only after the completed lines are handled, so their chunks come first; if one of
  // them ended the stream, this second failure is not reported.
  if (!fed && !finished_) fail(base::Error("Ollama stream error: " + fed.error().message), out);
}

void OllamaStreamDecoder::read_failure(base::Error error, std::deque<StreamItem>& out) {
  if (!finished_) fail(std::move(error), out);
}

void OllamaStreamDecoder::finish(std::deque<StreamItem>& out) {
  if (finished_) return;
  complete_.clear();
  (void)lines_.finish(complete_);
  for (const std::string& line : complete_) {
    if (finished_) return;
    handle_line(line, out);
  }
  // The last line may have ended the stream with a failure; then neither the block nor the final
  // chunk follows.
  if (finished_) return;
  finished_ = true;
  // The search needs the whole answer text, so it waits until here, and its chunk goes out before
  // the one with the finish reason.
  if (auto block = streamed_.block_chunk(text_)) out.push_back(std::move(*block));
  text_.clear();
  ChatChunk last;
  ChatChunkChoice& choice = last.choices.emplace_back();
  choice.delta.content = std::string();
  choice.finish_reason = std::move(finish_reason_);
  out.push_back(std::move(last));
}

void OllamaStreamDecoder::handle_line(std::string_view raw, std::deque<StreamItem>& out) {
  // The common line (text only, plain ASCII) is read in one pass; anything else, and every line
  // when lines are logged, is read in full.
  if (!options_.on_raw_line) {
    if (auto facts = scan_plain_line(raw)) {
      apply(*facts, out);
      return;
    }
  }
  // A line is valid UTF-8 nearly always; only an invalid one pays for the copy.
  std::string repaired;
  // `raw` becomes a view of `repaired`, so that string has to live until the method returns.
  if (!base::unicode::is_valid_utf8(raw)) {
    repaired = base::unicode::from_utf8_lossy(raw);
    raw = repaired;
  }
  const std::string_view line = base::unicode::trim(raw);
  if (line.empty()) return;
  auto value = base::json::parse(line);
  // A line that is not JSON is skipped and the stream goes on.
  if (!value) return;
  if (options_.on_raw_line) options_.on_raw_line(*value);
  if (value->is_object()) apply(line_facts(*value), out);
}

void OllamaStreamDecoder::apply(const OllamaLineFacts& line, std::deque<StreamItem>& out) {
  if (line.error) {
    fail(base::Error("Ollama stream error: " + *line.error), out);
    return;
  }
  if (line.prompt_eval_count) {
    // A usage chunk needs the prompt count; a missing answer count is taken as 0. Counts 12 and
    // none give 12/0, a later 12/30 differs and gives a second chunk, and a repeat of 12/30 gives
    // none.
    const NormalizedUsage usage{*line.prompt_eval_count, 0, line.eval_count.value_or(0), 0, 0};
    if (usage != last_usage_) {
      last_usage_ = usage;
      ChatChunk chunk;
      chunk.usage = usage;
      out.push_back(std::move(chunk));
    }
  }
  // Comes after the usage step, so the counts of a closing line are still handed out. Only the
  // reason is kept here; the final chunk waits for finish, at the end of the body.
  if (line.done) {
    if (line.done_reason == "length") finish_reason_ = "length";
    return;
  }
  if (!line.has_message) return;
  if (line.content) {
    // Tested before appending, so `text_` never passes the bound; text that just reaches it is
    // accepted. On failure this line's calls and content are not handed out.
    if (text_.size() + line.content->size() > options_.max_text_bytes) {
      fail(base::Error("Ollama stream error: answer text exceeds " + std::to_string(options_.max_text_bytes) +
                       " bytes"),
           out);
      return;
    }
    text_ += *line.content;
  }
  if (line.tool_calls != nullptr && line.tool_calls->is_array()) {
    std::vector<ChatChunkToolCall> fragments;
    // With `next_call_` at 3 and three elements, the second without a `function`, the fragments
    // are call_3 and call_5, and the next call is numbered 6.
    for (const json& element : *line.tool_calls) {
      // Elements that are skipped still take their number, as they would take a position.
      const std::uint64_t n = next_call_++;
      const json* function = member(element, "function");
      if (function == nullptr) continue;
      fragments.push_back(
          {n, call_id(n), "function",
           ChatChunkFunction{call_name(function), argument_text(member(*function, "arguments"))}});
    }
    if (!fragments.empty()) {
      ChatChunk chunk = delta_chunk({.tool_calls = std::move(fragments)});
      // Has to run before the chunk is moved into the queue; finish later asks `streamed_` for the
      // block chunk.
      streamed_.note(chunk);
      out.push_back(std::move(chunk));
    }
  }
  if (line.content && !line.content->empty()) out.push_back(delta_chunk({.content = *line.content}));
}

std::unique_ptr<ChatChunkStream> ollama_stream_decoder(base::http::ResponseStream body,
                                                       OllamaDecoderOptions options) {
  return std::make_unique<OllamaChunkStream>(std::move(body), std::move(options));
}

json convert_ollama_answer(const json& answer) {
  const json* message = member(answer, "message");
  const std::string* content =
      message != nullptr ? base::json::string_value(member(*message, "content")) : nullptr;
  json reply = {{"role", "assistant"}, {"content", content != nullptr ? *content : std::string()}};
  json calls = json::array();
  if (const json* listed = message != nullptr ? member(*message, "tool_calls") : nullptr;
      listed != nullptr && listed->is_array()) {
    for (std::size_t i = 0; i < listed->size(); ++i) {
      const json* function = member((*listed)[i], "function");
      // Unlike in the stream, an element without a usable function is kept: null leads to the name
      // "unknown" and the arguments "{}".
      if (function != nullptr && !function->is_object()) function = nullptr;
      calls.push_back(
          {{"index", i},
           {"id", call_id(i)},
           {"type", "function"},
           {"function",
            {{"name", call_name(function)},
             {"arguments", argument_text(function != nullptr ? member(*function, "arguments") : nullptr)}}}});
    }
  }
  // Taken before `calls` is moved from, because the finish reason below still needs it.
  const bool called = !calls.empty();
  if (called) reply["tool_calls"] = std::move(calls);
  return {{"choices",
           json::array({{{"message", std::move(reply)}, {"finish_reason", called ? "tool_calls" : "stop"}}})},
          {"usage",
           {{"input_tokens", base::json::count_or_zero(answer, "prompt_eval_count")},
            {"input_cached_tokens", 0},
            {"output_tokens", base::json::count_or_zero(answer, "eval_count")},
            {"output_thinking_tokens", 0},
            {"cache_creation_input_tokens", 0}}}};
}

}  // namespace libdrov::llm::models::client
