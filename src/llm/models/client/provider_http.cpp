#include "llm/models/client/provider_http.h"

#include <utility>

#include "base/http/retry_after.h"
#include "base/http/status.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "llm/models/provider_logging.h"

namespace libdrov::llm::models::client {

base::Result<base::http::ResponseStream> open_checked(const base::http::Client& http,
                                                      const base::http::Request& request,
                                                      ProviderVariant variant, std::string_view operation,
                                                      std::string_view error_prefix, std::stop_token stop) {
  auto answer = http.open(request, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const int status = answer->status();
  if (status >= 200 && status <= 299) return answer;
  const std::string text = std::string(error_prefix) + " " + base::http::status_text(status) + ": " +
                           base::http::read_error_body_text(*answer, stop);
  log_provider_error(variant, operation, text);
  base::Error failure(text);
  failure.retry_after = base::http::retry_after_of(status, answer->headers());
  return std::unexpected(std::move(failure));
}

base::Error answer_body_failure(ProviderVariant variant, std::string_view operation,
                                std::string_view error_prefix, int status, const nlohmann::json& body) {
  std::string text =
      std::string(error_prefix) + " " + base::http::status_text(status) + ": " + base::json::write(body);
  log_provider_error(variant, operation, text);
  return base::Error(std::move(text));
}

base::Result<nlohmann::json> read_json_answer(base::http::ResponseStream& answer, std::stop_token stop) {
  auto whole = answer.read_all(kAnswerBodyLimit, stop);
  if (!whole) return std::unexpected(std::move(whole.error()));
  if (whole->body_truncated) {
    return base::fail("error decoding response body: the body is longer than " +
                      std::to_string(kAnswerBodyLimit) + " bytes");
  }
  auto body = base::json::parse(whole->body);
  if (!body) return base::fail("error decoding response body: " + body.error().message);
  return body;
}

}  // namespace libdrov::llm::models::client
