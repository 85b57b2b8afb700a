// The streamed answer of the coding plan (alibaba_cloud_coding_plan), whose endpoint does not
// always stream: chunk records without `choices` are skipped with a warning (an event holding the
// provider's `error` is a failure item all the same); an event stream that the server closes
// before its end marker after some chunk ends quietly, while one whose transfer breaks off after
// some chunk ends with that failure; one that closes or breaks off before any
// chunk is answered by sending the same conversation once more without streaming, and that answer
// becomes chunks (its text, its calls, its usage). At the end, an embedded tool-call block in the text
// seen becomes calls numbered after the highest index used. Other failures are items that do not
// end the stream; a failed or unusable fallback ends it with one. One consumer at a time; the
// fallback is sent inside the pull that needs it, cancellable through that pull's stop token.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "llm/models/chat_chunk.h"
#include "llm/models/client/openai_client.h"
#include "llm/models/client/openai_stream_decoder.h"
#include "llm/models/client/openai_wire.h"

namespace libdrov::llm::models::client {

// What the decoder needs to ask again without streaming; the stream keeps the client alive.
struct CodingPlanFallback {
  std::shared_ptr<const OpenAiClient> client;
  std::optional<ChatCompletionsRequest> request;  // none: no fallback is tried
};

// The source's events decoded with `options` (their logging included); `model` names the model
// in failure texts and log records.
std::unique_ptr<ChatChunkStream> coding_plan_stream_decoder(std::unique_ptr<SseEventSource> source,
                                                            StreamDecoderOptions options, std::string model,
                                                            CodingPlanFallback fallback);

}  // namespace libdrov::llm::models::client
