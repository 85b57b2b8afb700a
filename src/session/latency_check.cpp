/*
 * Times one GET to a session's stored base URL. check_session_latency copies the model info out
 * under the session locks, runs probe_latency as a task on the shared runtime and waits for it, so
 * no session lock is held while the network answers. A failure at one step ends the check with
 * that step's error.
 */
#include "session/latency_check.h"

#include <utility>

#include "base/http/client.h"
#include "base/runtime/runtime.h"
#include "base/url/url.h"
#include "session/manager.h"

namespace libdrov::session {

base::Result<std::uint64_t> probe_latency(std::string_view base_url) {
  base::http::ClientOptions options;
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLatencyProbeLimit);
  auto client = base::http::Client::create(std::move(options));
  if (!client) return std::unexpected(std::move(client.error()));

  const auto start = std::chrono::steady_clock::now();
  // A text that is no absolute URL with a host never reaches the network.
  auto parsed = base::url::parse_absolute_url(base_url);
  if (!parsed) return base::fail("Request failed: " + parsed.error().message);
  if (!parsed->host || parsed->host->empty()) {
    return base::fail("Request failed: invalid URL: empty host");
  }
  base::http::Request request;
  request.url = std::string(base_url);
  auto response = client->open(request, {});
  if (!response) return base::fail("Request failed: " + response.error().chain());
  // The head is all that counts; dropping the stream ends the transfer without reading the body.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return std::uint64_t{0};
  // The cast drops the fraction: 12.9 ms is reported as 12, and an answer within the first
  // millisecond as 0.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

base::Result<LatencyResult> check_session_latency(SessionManager& sessions, std::string_view session_id) {
  auto info =
      sessions.with_turn_state(session_id, [](const TurnState& turn) { return turn.cached_model_info; });
  if (!info) return std::unexpected(std::move(info.error()));

  auto probe =
      base::runtime::Runtime::shared().spawn_blocking([url = info->base_url] { return probe_latency(url); });
  auto joined = probe.join();
  // Two results are nested: the outer one fails when the task itself did, the inner one when the
  // probe did, whose text goes on unchanged.
  if (!joined) return base::fail("Latency check task failed: " + joined.error().message);
  if (!*joined) return std::unexpected(std::move(joined->error()));
  // The fields are filled by position: the resolved id goes into model_id and the stored model_id
  // into model_name.
  return LatencyResult{**joined, std::move(info->provider_id), std::move(info->resolved_model_id),
                       std::move(info->model_id)};
}

}  // namespace libdrov::session
