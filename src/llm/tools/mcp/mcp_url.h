// Addresses of the MCP HTTP transports: the display form with secrets masked, and the message
// address a server-sent-events server announces, resolved against the stream address. Pure
// functions (curl's URL parser); any thread; never throw.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::llm::tools::mcp {

// The address, or a failure text holding addresses, with the value of every query parameter
// named Authorization, and the user name and password before a host, written as "***".
std::string mask_mcp_url(std::string_view text);

// An endpoint beginning with "http://" or "https://" as it is; otherwise resolved against the
// stream address, which passes on its Authorization query parameter when the result has none
// and lies on the stream address's own scheme, host and port.
// "Failed to parse base SSE URL: {}" or "Failed to join endpoint URL: {}" on failure.
base::Result<std::string> resolve_sse_endpoint(std::string_view stream_url, std::string_view endpoint);

// Whether the two absolute http or https addresses share scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

// A text that may hold a session id or another secret, for a log record: its first four
// characters and "***".
std::string mask_session_id(std::string_view id);

// The text, a line or an address, with the value of every query parameter whose name holds
// "session" (ASCII case-insensitive), such as an endpoint's "?sessionId=...", shown as
// mask_session_id shows it (an empty value stays empty). A value ends at "&", "#", a blank, a quote
// or the end of the text.
std::string mask_session_query(std::string_view text);

}  // namespace libdrov::llm::tools::mcp
