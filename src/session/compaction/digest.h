// Readable one-line renderings of history for the summariser and the session event log: the
// digest of a stored tool result, the numbered event lines of the archived messages, and the
// transcript of a message list. Secrets in everything rendered are replaced (redact_secrets.h); texts
// are cut only at character boundaries. Pure; any bytes accepted.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "llm/models/message.h"

namespace libdrov::session::compaction {

using llm::models::OpenAiMessage;

// "{tool_name}[ {key_path}] ok|fail[ - {detail}]" of a stored tool result (JSON object content),
// "unknown fail" for content that is not a JSON object; cut to `max_bytes` followed by "…".
std::string tool_result_digest(std::string_view content, std::size_t max_bytes);

// The numbered event lines ("1. USER: ...", "2. ASSISTANT: ...", "3. TOOL_RESULT: ...", with
// THINKING and TOOL_CALL continuation lines) of the messages, joined by "\n"; an empty user text
// gives no event. `digest_max_bytes` bounds each tool-result digest.
std::string render_event_lines(std::span<const OpenAiMessage> messages, std::size_t digest_max_bytes);

// The transcript ("[1] user\n...") of a message list, at most 50,000 bytes followed by "…".
std::string render_digest_lines(std::span<const OpenAiMessage> messages);

inline constexpr std::size_t kDigestTranscriptLimit = 50000;

// The text when it fits `budget` bytes, else its longest prefix within the budget that ends at a
// character boundary (empty for budget 0). Appends nothing: callers add their own mark.
std::string_view cut_with_ellipsis(std::string_view text, std::size_t budget);

}  // namespace libdrov::session::compaction
