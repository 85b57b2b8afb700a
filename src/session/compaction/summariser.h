// The summariser's side of a compaction: its system prompt, the request text built from the
// archived events, the client values of the provider entry it is sent to, the reading of its
// reply into a summary, and the session-memory message that carries the summary in the history.
// Pure; never fails (unreadable replies become {"raw": text}).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/provider_entry.h"
#include "config/sections/session_compaction.h"
#include "llm/models/message.h"
#include "llm/models/provider_resolve.h"

namespace libdrov::session::compaction {

using config::sections::SessionCompactionConfig;

inline constexpr std::string_view kSessionMemoryTag = "<session_memory>";

// The fixed instructions, with the language line of `sess_compress_summary_output_language`
// ("auto" or empty: the conversation's language) and the summary's token limit.
std::string summariser_system_prompt(const SessionCompactionConfig& settings);

// The previous summary (compact JSON), the trimmed instructions when not blank, and always the
// events block, joined by blank lines.
std::string summariser_request_text(const std::optional<nlohmann::json>& previous_summary,
                                    const std::optional<std::string>& instructions,
                                    std::string_view event_lines);

// The client of the summariser call, from the provider entry of the session: the entry with the
// session's provider id and model name, else with that model as catalogue id, else the
// provider's first entry (so a history never goes to another entry's server and key); empty
// endpoint values when the provider has none. Sampling is fixed: temperature 0, top_p 1.
llm::models::ProviderClientValues summariser_client_values(
    const std::vector<config::RuntimeProviderConfigPartial>& providers, std::string_view provider_id,
    std::string_view model, std::string system_prompt);

// The JSON between the first "<summary>" and the following "</summary>" of `text`, trimmed and
// parsed; none when a tag is missing or the JSON does not read.
std::optional<nlohmann::json> summary_between_tags(std::string_view text);

// The summary of a chat-completion-shaped reply: the JSON between its summary tags, else
// {"raw": the text with secrets replaced} (also for a reply without text content).
nlohmann::json read_summary_reply(const nlohmann::json& reply);

// A system message "<session_memory>\n<summary>\n{pretty JSON}\n</summary>\n</session_memory>".
llm::models::OpenAiMessage wrap_session_memory(const nlohmann::json& summary);

}  // namespace libdrov::session::compaction
