// The packet log: every request, raw event, chunk and failure of a provider, secrets masked, one
// compact JSON line per record in "drovane-packet-{id}.jsonl" of the log directory, the id being
// a variant's fixed id; the file rolls into the log archive like the other logs. Off unless debug
// records pass: then each operation costs one level check and nothing else. Never fails its
// caller; a record that cannot be written is dropped. Keeps no file open and locks only to roll,
// so any thread may call it; files are 0600 in a 0700 directory.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/models/chat_chunk.h"
#include "llm/models/client/ollama_request.h"
#include "llm/models/client/openai_wire.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"
#include "logging/logging.h"
#include "messages_client/request.h"
#include "messages_client/response.h"
#include "messages_client/stream_event.h"

namespace libdrov::llm::models {

inline bool packet_log_enabled() { return logging::log_enabled(logging::Level::Debug); }

// The wall clock the records are stamped with; tests put a fixed one in. Returns the previous one.
using PacketClock = std::chrono::system_clock::time_point (*)();
PacketClock set_packet_log_clock(PacketClock clock);

// "2026-12-27T13:09:07.500+00:00": the fraction left out, or 3, 6 or 9 digits as exact.
std::string format_packet_timestamp(std::chrono::system_clock::time_point time);

// ASCII-lower-cased, it holds "api_key", "apikey", "authorization", "cookie", "password",
// "secret", "token" or "x-api-key".
bool is_packet_secret_key(std::string_view key);
// One query piece: "{name}=***" when the name (text before the first "=") is secret, else as is.
std::string mask_sensitive_pair(std::string_view piece);
// A member's value: "***" for a secret key, else the value redacted.
nlohmann::json redact_map_entry(std::string_view key, nlohmann::json value);
// Every secret member's value replaced, every text's query pieces masked.
nlohmann::json redact_packet_payload(nlohmann::json payload);

// Provider keys are masked wherever they appear in a record, whatever member holds them: the
// provider layer remembers every configured key as it resolves providers and builds handles, and
// a key once remembered stays for the life of the process. Keys shorter than
// base::text::kMinSecretLength are not remembered. Any thread.
void remember_packet_secrets(std::span<const std::string> keys);
// Every text and object key of the payload with the maskable `secrets` masked ("***").
nlohmann::json mask_packet_secrets(nlohmann::json payload, std::span<const std::string> secrets);

// One record, without the level check (callers make it).
void write_packet_log(ProviderVariant provider, std::string_view operation, std::string_view direction,
                      nlohmann::json payload);

void log_chat_request(ProviderVariant provider, std::string_view operation,
                      const std::vector<OpenAiMessage>& messages,
                      const std::optional<std::vector<nlohmann::json>>& tools);
void log_openai_request(ProviderVariant provider, std::string_view operation,
                        const client::ChatCompletionsRequest& request);
// The Messages request, event and response in their JSON forms (an event without one is skipped).
void log_messages_request(ProviderVariant provider, std::string_view operation,
                          const messages_client::MessagesRequest& request);
void log_messages_stream_event(ProviderVariant provider, const messages_client::StreamEvent& event);
void log_messages_response(ProviderVariant provider, const messages_client::MessagesResponse& response);
void log_gemini_request(std::string_view operation, const nlohmann::json& request);
void log_ollama_request(std::string_view operation, const client::OllamaChatRequest& request);
void log_openai_stream_event(ProviderVariant provider, const nlohmann::json& chunk);
void log_raw_json_event(ProviderVariant provider, const nlohmann::json& event);
void log_raw_json_response(ProviderVariant provider, const nlohmann::json& response);
void log_openai_response(ProviderVariant provider, std::string_view operation,
                         const nlohmann::json& response);
void log_provider_error(ProviderVariant provider, std::string_view operation, std::string_view message);

// Hands on the inner stream's items unchanged, logging each chunk ("event") and each failure
// ("error"). Owns the inner stream.
class PacketLoggedStream final : public ChatChunkStream {
 public:
  PacketLoggedStream(std::unique_ptr<ChatChunkStream> inner, ProviderVariant provider);
  std::optional<base::Result<ChatChunk>> next(const std::stop_token& stop) override;
  std::optional<base::Result<const ChatChunk*>> next_in_place(ChatChunk& spare,
                                                              const std::stop_token& stop) override;

 private:
  // One item: its chunk, or its failure.
  void log_item(const ChatChunk* chunk, const base::Error* failure) const;

  std::unique_ptr<ChatChunkStream> inner_;
  ProviderVariant provider_;
};

}  // namespace libdrov::llm::models
