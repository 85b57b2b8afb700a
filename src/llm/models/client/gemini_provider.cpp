/*
 * Runs one chat call against Gemini, from settings and history to chat-completion output. Both
 * entry points start with prepare, which makes the client, converts the messages and tools and
 * logs the packet; they then differ in how they read the answer. The streamed call wraps a decoder
 * around the open event source and leaves the reading to the caller's pulls, while the other waits
 * for the whole answer and reshapes it in convert_gemini_response. A failure at one step returns
 * at once, so the later steps are not run.
 */
#include "llm/models/client/gemini_provider.h"

#include <string>
#include <utility>

#include "base/json/write.h"
#include "llm/models/client/gemini_client.h"
#include "llm/models/client/gemini_request.h"
#include "llm/models/client/gemini_stream.h"
#include "llm/models/provider_logging.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

struct Prepared {
  GeminiApiClient client;
  GenerateContentRequest request;
};

// The API client and the request of one call, logged as the raw request.
base::Result<Prepared> prepare(const GeminiClientSettings& record, std::vector<OpenAiMessage> messages,
                               const std::optional<std::vector<json>>& tools, std::string_view operation) {
  auto client = create_gemini_client(record);
  if (!client) return std::unexpected(std::move(client.error()));
  GeminiContents contents = build_generate_request(std::move(messages), record.system_prompt);
  auto declarations = convert_tools(tools);
  if (!declarations) return std::unexpected(std::move(declarations.error()));
  // Logged before the return below moves `contents` and `declarations` into the request. A call
  // whose client or tools failed has returned already and leaves no packet.
  if (packet_log_enabled()) log_gemini_request(operation, gemini_request_packet(contents, *declarations));
  return Prepared{std::move(*client), generate_content_request(std::move(contents), std::move(*declarations),
                                                               gemini_generation_config(record))};
}

}  // namespace

base::Result<std::unique_ptr<ChatChunkStream>> gemini_stream_chat(const GeminiClientSettings& record,
                                                                  std::vector<OpenAiMessage> messages,
                                                                  std::optional<std::vector<json>> tools,
                                                                  std::stop_token stop) {
  constexpr std::string_view kOperation = "stream_chat";
  auto prepared = prepare(record, std::move(messages), tools, kOperation);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // The client dies with `prepared` when this function returns; the stream goes on because the
  // source has taken over the transfer.
  auto source = prepared->client.stream_generate_content(prepared->request, stop);
  if (!source) return base::fail("Failed to start Gemini stream", std::move(source.error()));
  GeminiDecoderOptions options;
  // Whether responses are logged is settled once, when the stream starts.
  if (packet_log_enabled()) {
    options.on_raw_response = [](const json& response) {
      log_raw_json_event(ProviderVariant::Gemini, response);
    };
  }
  options.on_error = [](std::string_view text) {
    log_provider_error(ProviderVariant::Gemini, kOperation, text);
  };
  return std::make_unique<PacketLoggedStream>(gemini_stream_decoder(std::move(*source), std::move(options)),
                                              ProviderVariant::Gemini);
}

base::Result<json> gemini_chat(const GeminiClientSettings& record, std::vector<OpenAiMessage> messages,
                               std::optional<std::vector<json>> tools, std::stop_token stop) {
  auto prepared = prepare(record, std::move(messages), tools, "chat");
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto response = prepared->client.generate_content(prepared->request, stop);
  if (!response) return base::fail("Failed to execute Gemini chat", std::move(response.error()));
  // The parsed response is written back to JSON for the log, so the log shows what was read from
  // the answer, not its raw bytes.
  if (packet_log_enabled()) log_raw_json_response(ProviderVariant::Gemini, generate_response_json(*response));
  return convert_gemini_response(*response);
}

// Later candidates are ignored, and an answer without candidates still gives one choice, with
// empty content and "stop".
json convert_gemini_response(const GenerateContentResponse& response) {
  std::string text;
  std::string reasoning;
  json calls = json::array();
  std::string finish = "stop";
  if (response.candidates && !response.candidates->empty()) {
    const GeminiCandidate& candidate = response.candidates->front();
    if (candidate.finish_reason) finish = gemini_finish_reason(*candidate.finish_reason);
    // One arm is an existing vector and the other a temporary, so the loop runs over a copy of the
    // parts, or over an empty vector when the candidate has no content.
    for (const GeminiPart& part : candidate.content ? candidate.content->parts : std::vector<GeminiPart>{}) {
      // Text is tested first: a part with both text and a call counts as text only, and a part
      // with neither is dropped.
      if (part.text) {
        (part.thought.value_or(false) ? reasoning : text) += *part.text;
      } else if (part.function_call) {
        const std::size_t index = calls.size();
        calls.push_back(
            {{"type", "function"},
             {"function",
              {{"name", part.function_call->name},
               {"arguments", part.function_call->args ? base::json::write(*part.function_call->args)
                                                      : std::string("{}")}}},
             {"index", index}});
      }
    }
  }
  // `content` is written even when empty, while the two keys below appear only when there is
  // something to put in them.
  json message = {{"role", "assistant"}, {"content", std::move(text)}};
  if (!reasoning.empty()) message["reasoning_content"] = std::move(reasoning);
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  const NormalizedUsage usage =
      response.usage_metadata ? gemini_usage(*response.usage_metadata) : NormalizedUsage{};
  return {{"choices", json::array({{{"message", std::move(message)}, {"finish_reason", finish}}})},
          {"usage",
           {{"input_tokens", usage.input_tokens},
            {"input_cached_tokens", usage.input_cached_tokens},
            {"output_tokens", usage.output_tokens},
            {"output_thinking_tokens", usage.output_thinking_tokens},
            {"cache_creation_input_tokens", usage.cache_creation_input_tokens}}}};
}

}  // namespace libdrov::llm::models::client
