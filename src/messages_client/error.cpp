/*
 * Renders client errors as display text and reads the service's two error records from JSON.
 * to_error uses the text as its message, so a change of wording here reaches callers.
 */
#include "messages_client/error.h"

#include <fmt/format.h>

#include "base/record/read.h"

namespace libdrov::messages_client {

std::string MessagesApiError::text() const {
  switch (kind) {
    case Kind::Http: return "HTTP request failed: " + message;
    case Kind::Json: return "JSON parse error: " + message;
    case Kind::Api: return fmt::format("API error ({}): {}", status, message);
    case Kind::RateLimit:
      // The body kept in `message` is left out; a retry_after of 30 shows as "Some(30)".
      return "Rate limit exceeded. Retry after: " +
             (retry_after ? fmt::format("Some({})", *retry_after) : std::string("None"));
    case Kind::InvalidRequest: return "Invalid request: " + message;
    case Kind::Authentication: return "Authentication failed: " + message;
    case Kind::Server: return fmt::format("Server error ({}): {}", status, message);
    case Kind::Network: return "Network error: " + message;
    case Kind::StreamParse: return "Stream parsing error: " + message;
  }
  // Reached only if `kind` holds none of the enumerators, since each has its case above.
  return message;
}

base::Result<ApiErrorResponse> deserialize_api_error_response(std::string_view text) {
  return base::record::read_json<ApiErrorResponse>(text);
}

base::Result<StreamError> deserialize_stream_error(std::string_view text) {
  return base::record::read_json<StreamError>(text);
}

}  // namespace libdrov::messages_client
