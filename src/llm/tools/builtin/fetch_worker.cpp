#include "llm/tools/builtin/fetch_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/html/markdown.h"
#include "base/html/plain_text.h"
#include "base/http/body_text.h"
#include "base/http/client.h"
#include "base/http/status.h"
#include "llm/tools/builtin/core_write.h"  // count_lines

namespace libdrov::llm::tools::builtin {
namespace {

// A header value of anything but tab and printable ASCII is not trusted as a media type.
std::string content_type_of(const base::http::Headers& headers) {
  const auto value = base::http::find_header(headers, "content-type");
  if (!value) return "text/plain";
  for (char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return "text/plain";
  }
  return std::string(*value);
}

FetchOutcome refusal(const CoreFetchRequest& request, std::string summary, std::string error,
                     std::optional<std::uint16_t> status, std::uint64_t size) {
  return FetchOutcome{"", request.url, request.format, size, std::move(summary), std::move(error), status};
}

FetchOutcome too_large(const CoreFetchRequest& request, std::uint16_t status, std::uint64_t size) {
  return refusal(request, "Error: response too large", "Response too large (max 5MB)", status, size);
}

std::string convert(const CoreFetchRequest& request, std::string_view content_type, std::string text) {
  if (content_type.find("html") == std::string_view::npos) return text;
  if (request.format == "markdown" || request.format == "md") return base::html::html_to_markdown(text);
  if (request.format == "text") return base::html::html_to_text(text, kFetchTextWidth);
  return text;
}

}  // namespace

nlohmann::json FetchOutcome::data() const {
  nlohmann::json out = nlohmann::json::object();
  out["content"] = content;
  out["metadata"] = {{"url", url}, {"format", format}, {"size", size}};
  if (status_code) out["status_code"] = *status_code;
  if (error) out["error"] = *error;
  out["response_summary"] = summary;
  return out;
}

base::Result<FetchOutcome> core_fetch_worker(const CoreFetchRequest& request, const FetchSettings& settings,
                                             std::stop_token stop) {
  // A time limit of 0 would mean none to the client; to the caller it means no time at all.
  const std::uint64_t limit_ms = std::clamp<std::uint64_t>(request.timeout, 1, kFetchTimeoutCapMs);
  auto client = base::http::Client::create({.timeout = std::chrono::milliseconds(limit_ms),
                                            .extra_ca_file = settings.extra_ca_file,
                                            .follow_redirects = true});
  if (!client) return base::fail("Failed to create HTTP client", std::move(client.error()));

  auto stream = client->open(base::http::Request{"GET", request.url, {}, ""}, stop);
  if (!stream) return base::fail("Failed to send request", std::move(stream.error()));
  const auto status = static_cast<std::uint16_t>(stream->status());
  if (status < 200 || status > 299) {
    return refusal(request, fmt::format("Error: HTTP {}", status),
                   fmt::format("HTTP error: {}", base::http::status_text(status)), status, 0);
  }
  const std::string content_type = content_type_of(stream->headers());

  // One byte past the limit tells a body over it from one that fits exactly; nothing more is
  // read, so a body of any length costs at most that much memory.
  auto body = stream->read_all(kFetchBodyLimit + 1, stop);
  if (!body) return base::fail("Failed to read response body", std::move(body.error()));
  if (body->body.size() > kFetchBodyLimit) return too_large(request, status, body->body.size());
  std::string text = base::http::decode_body_text(body->body, content_type);
  body->body = std::string();
  if (text.size() > kFetchBodyLimit) return too_large(request, status, text.size());

  const std::uint64_t size = text.size();
  std::string content = convert(request, content_type, std::move(text));
  std::string summary = fmt::format("{} lines", count_lines(content));
  return FetchOutcome{std::move(content), request.url,  request.format, size,
                      std::move(summary), std::nullopt, status};
}

}  // namespace libdrov::llm::tools::builtin
