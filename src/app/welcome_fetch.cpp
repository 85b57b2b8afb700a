/*
 * One fetch runs as a chain in which each step can end it with its own error: load the
 * configuration, settle and check the URL, build and check the headers, open the stream, judge the
 * status, read the body up to a limit, decode it to text and parse that. Nothing is requested
 * until the URL and all header values have passed. The body is read only after a 2xx status.
 */
#include "app/welcome_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/device_id.h"
#include "base/http/body_text.h"
#include "base/http/status.h"
#include "base/version.h"

namespace libdrov::app {
namespace {

constexpr std::chrono::seconds kTimeout{10};
// The document is a few kilobytes; a body beyond this is not one.
constexpr std::size_t kBodyLimit = std::size_t{8} << 20;
constexpr std::size_t kBodyHeadChars = 240;

constexpr std::string_view k525Text =
    "Failed to fetch welcome.json: HTTP 525 (SSL Handshake Failed). This is likely a server-side connection "
    "issue, please try again later.";

// Bytes from 0x80 up pass, so UTF-8 text is accepted, while CR and LF are refused. Without the
// cast, a signed char would make those high bytes negative and they would count as control bytes.
bool is_sendable_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// The first Content-Type when it is all visible ASCII and tabs; else the empty text.
std::string printable_content_type(const base::http::Headers& headers) {
  const auto value = base::http::find_header(headers, "content-type");
  if (!value) return {};
  const bool printable = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
  return printable ? std::string(*value) : std::string();
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  // Only bytes that start a character are counted; continuation bytes (binary 10xxxxxx) are passed
  // over. The cut falls where the character after the last wanted one starts, so no character is
  // split: "aéb" with a count of 2 stops at byte 3 and yields "aé".
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace

base::http::Headers welcome_headers(const config::AppConfig& config, std::string_view device_id) {
  base::http::Headers headers = {
      {"Accept", "application/json"},
      {"X-OS-Version", fmt::format("{} {}", base::os_name(), base::arch_name())},
      {"X-Drovane-Version", std::string(base::kVersion)},
      {"X-Device-ID", std::string(device_id)},
  };
  const config::RuntimeConfig& runtime = config.runtime;
  // The table points at the members of `config` rather than copying them; it is used only within
  // this call, while `config` is alive.
  const std::pair<const char*, const std::optional<std::string>*> optional_texts[] = {
      {"X-Default-Model", &runtime.default_model_id},
      {"X-Code-Diff-Theme", &runtime.code_diff_theme},
      {"X-Code-Highlight-Theme", &runtime.code_highlight_theme},
      {"X-Language", &runtime.language},
  };
  for (const auto& [name, value] : optional_texts) {
    if (*value && !(*value)->empty()) headers.push_back({name, **value});
  }
  // Three states: an unset flag sends no header, while a flag set to false sends "false".
  if (runtime.is_welcome_wizard_done) {
    headers.push_back({"X-Welcome-Wizard-Done", *runtime.is_welcome_wizard_done ? "true" : "false"});
  }
  return headers;
}

base::Result<WelcomeMsg> fetch_welcome_msg(const AppServiceSettings& settings, std::stop_token stop) {
  auto config = load_service_config(settings);
  if (!config) return std::unexpected(config.error());
  // The built-in address stands in only when the whole `drovane_api` section is absent. A section
  // that is present is used as it is, and its value must still pass the https check.
  const std::string configured = config->drovane_api ? config->drovane_api->welcome_api
                                                     : std::string(config::sections::kDefaultWelcomeApi);
  const std::string url = strip_backquotes(configured);
  if (!is_https_url(url))
    return base::fail(fmt::format("Security error: welcome_api must use HTTPS. Got: {}", url));

  base::http::Request request;
  request.url = fmt::format("{}?t={}", url, unix_seconds());
  request.headers = welcome_headers(*config, load_or_create_device_id());
  // Some values come from the user's configuration, so they are checked here, before a client
  // exists. The error doesn't tell which header was at fault.
  for (const auto& header : request.headers) {
    if (!is_sendable_value(header.value)) return base::fail("failed to parse header value");
  }

  const base::http::Client client = service_http_client(settings, kTimeout);
  auto stream = client.open(request, stop);
  if (!stream) return std::unexpected(stream.error());
  const int status = stream->status();
  // Tested before the general range check, which would also catch 525 and give the shorter text.
  if (status == 525) return base::fail(std::string(k525Text));
  if (status < 200 || status > 299) {
    return base::fail(fmt::format("Failed to fetch welcome.json: HTTP {}", base::http::status_text(status)));
  }
  // Taken before the body is read, as both the decoding and the failure text below need it. A
  // header with other bytes counts as empty, which keeps them out of the error message.
  const std::string content_type = printable_content_type(stream->headers());
  auto response = stream->read_all(kBodyLimit, stop);
  if (!response) return std::unexpected(response.error());
  // A body cut off at the limit (8 << 20 = 8388608 bytes) is reported as too long instead of being
  // parsed as a fragment.
  if (response->body_truncated) {
    return base::fail(fmt::format("error decoding response body: more than {} bytes", kBodyLimit));
  }
  const std::string text = base::http::decode_body_text(response->body, content_type);
  auto msg = parse_welcome_msg(text);
  if (!msg) {
    return base::fail(
        fmt::format("Failed to decode welcome.json (content-type: {}): welcome.json is not valid JSON: "
                    "{}. body_head: {}",
                    content_type, msg.error().message, first_chars(text, kBodyHeadChars)));
  }
  return msg;
}

}  // namespace libdrov::app
