// One model response of a round: starting the stream with retries and back-off on an injected
// clock, reading its chunks into text, reasoning and tool calls keyed by stream index (with the
// embedded block as fallback), and the assistant message's tool-call list. Runs on the run's
// thread; a stop request ends a back-off sleep or a read with the failure "Agent run cancelled".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "llm/agents/agent_event.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/message.h"

namespace libdrov::llm::agents {

inline constexpr std::uint8_t kStreamStartRetries = 3;
inline constexpr std::string_view kRunCancelled = "Agent run cancelled";
inline constexpr std::string_view kInvalidRequestFailure =
    "LLM request rejected (invalid request error): check message history or request parameters";
inline constexpr std::string_view kStartFailure = "Failed to initiate LLM stream after max retries";
inline constexpr std::string_view kReadFailure = "Error reading stream chunk";

// The label of a failed start: "rate limited", "network error", "server error", "auth error",
// "bad request", "not found" or "unknown error", the first class whose words the text holds.
std::string_view start_failure_label(std::string_view text);

// The back-off before retry number `attempt` + 1 (0-based): a delay hint of 1 to 299 seconds
// written in the text ("20s", "+12") for the classes that honour one, else 1000 ms x 2^attempt.
std::chrono::milliseconds start_retry_delay(std::string_view text, std::uint8_t attempt);

using StreamStarter = std::function<base::Result<std::unique_ptr<models::ChatChunkStream>>()>;

// Calls `start` up to four times, sleeping the back-off on `clock` between attempts and sending a
// notice for each retry. A failure that names its wait (a Retry-After) is retried after that
// wait instead of the back-off; no retry is made whose wait would end past `deadline`. Fails with
// kInvalidRequestFailure (not retried) or kStartFailure, the last start failure as cause.
base::Result<std::unique_ptr<models::ChatChunkStream>> start_stream_with_retries(
    const StreamStarter& start, base::runtime::Clock& clock, std::stop_token stop,
    const EventCallback& callback, base::runtime::Instant deadline = base::runtime::Instant::max());

// The argument text one call may collect. A call whose fragments would pass it keeps none of
// them (later ones are dropped as they arrive, so memory stays bounded whatever a stream sends):
// it is collected as `oversized` with arguments "{}" and refused without being read.
inline constexpr std::size_t kMaxToolArgumentsBytes = std::size_t{4} << 20;

// What one response may stream: its answer, reasoning and tool-call argument text together, and
// the tool calls it opens. A stream past either ends the read with kReadFailure (a chunk that
// would pass the text bound is not applied), so a server that streams without end cannot exhaust
// memory. Real responses stay far below both: a model's longest answer is well under a megabyte.
inline constexpr std::size_t kMaxResponseTextBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxResponseToolCalls = 1024;

struct ToolCallAccum {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;  // the fragments joined in arrival order; empty once oversized
  bool oversized = false;
  friend bool operator==(const ToolCallAccum&, const ToolCallAccum&) = default;
};

struct ModelResponse {
  std::string content;
  std::string reasoning;
  std::map<std::uint64_t, ToolCallAccum> tool_calls;
  std::optional<std::string> finish_reason;
  std::optional<std::string> response_id;
  std::optional<std::string> server_model;
  std::optional<std::string> system_fingerprint;
  std::optional<std::uint64_t> server_created;
  bool thinking_started = false;
  bool thinking_ended = false;
  bool answering_started = false;
  friend bool operator==(const ModelResponse&, const ModelResponse&) = default;
};

// What reading a response reports as it goes, in stream order.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual void stage_start(AgentStage stage) = 0;
  virtual void stage_end(AgentStage stage) = 0;
  // A non-empty fragment of reasoning or answer text.
  virtual void text(std::string_view fragment, bool reasoning) = 0;
  virtual void usage(const models::NormalizedUsage& usage) = 0;
};

// Folds one chunk into the response.
void apply_chunk(ModelResponse& response, const models::ChatChunk& chunk, ResponseSink& sink);

// With no tool call collected, a block written in the content becomes the calls (keys 0, 1, ...)
// and leaves the content.
void extract_embedded_tool_calls(ModelResponse& response);

// Reads the stream to its end. Skips chunks that lack `choices` or name an unknown variant; a
// context-window failure ends with kReadFailure and the cause "CONTEXT_LIMIT_EXCEEDED: {text}";
// any other item failure with kReadFailure and it as cause, and so does a response past
// kMaxResponseTextBytes or kMaxResponseToolCalls.
base::Result<ModelResponse> read_model_stream(models::ChatChunkStream& stream, std::stop_token stop,
                                              ResponseSink& sink);

// A collected call with its final id, as the assistant message and the tool message carry it.
struct CollectedCall {
  std::string id;
  std::string name;       // trimmed, never empty
  std::string arguments;  // as collected; "{}" when oversized
  bool oversized = false;
  friend bool operator==(const CollectedCall&, const CollectedCall&) = default;
};

// The named calls in ascending index order. A missing id becomes "call_{name}"; an id already
// given to an earlier call of the response gets "_{position}" appended.
std::vector<CollectedCall> collect_tool_calls(const std::map<std::uint64_t, ToolCallAccum>& calls);

// The assistant message's form: arguments as their JSON value, or a JSON string of the text.
std::vector<models::OpenAiToolCall> to_openai_tool_calls(const std::vector<CollectedCall>& calls);

}  // namespace libdrov::llm::agents
