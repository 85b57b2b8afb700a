// The token bookkeeping of one agent run: the request input is estimated before a request is
// sent, streamed text is estimated as it arrives, and both are replaced by the figures the server
// reports. Changes the run's and the session's figures and sends `TokenStats` through the event
// callback (throttled for streamed text). Used by the run's thread only; the clock must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/runtime/clock.h"
#include "llm/agents/agent_event.h"
#include "llm/billing/token_stats.h"
#include "llm/models/chat_chunk.h"

namespace libdrov::llm::agents {

// What a server told about the response: kept from the first chunk that carried each.
struct ServerIdentity {
  std::optional<std::string> response_id;
  std::optional<std::string> server_model;
  std::optional<std::string> system_fingerprint;
  std::optional<std::uint64_t> server_created;
  friend bool operator==(const ServerIdentity&, const ServerIdentity&) = default;
};

// Five figures of one request as the server reported them, each the low 32 bits of its count.
struct ReportedUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t input_cached_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t output_thinking_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  friend bool operator==(const ReportedUsage&, const ReportedUsage&) = default;
};

// Streamed estimates at or above this many tokens since the last throttled emission send one.
inline constexpr std::uint32_t kThrottleTokens = 16;
// ... and so does this much time since that emission.
inline constexpr base::runtime::Duration kThrottleInterval = std::chrono::milliseconds(200);

// Sends `TokenStats` with the request figures (run minus baseline) and the session figures;
// nothing without a callback.
void emit_token_stats(const billing::TokenStatsRecord& baseline, const billing::TokenStatsRecord& run,
                      const billing::TokenStatsRecord& session, const EventCallback& callback);

class RunTokenAccounting {
 public:
  // The start of a run: run figures zero and estimated, throttle instant now.
  explicit RunTokenAccounting(base::runtime::Clock& clock);

  // Before a request is sent: books `estimate` as the request's input (run and session), sends
  // `TokenStats` and forgets the previous request's reported usage and streamed estimates.
  void round_start(std::uint32_t estimate, billing::TokenStatsRecord& session, const EventCallback& callback);
  // A fragment of streamed answer (or reasoning) text whose estimate is `estimate`; sends
  // `TokenStats` once 16 estimated tokens or 200 ms have gathered since the last such emission.
  void streamed_text(std::uint32_t estimate, bool reasoning, billing::TokenStatsRecord& session,
                     const EventCallback& callback);
  // A stage started or ended: `TokenStats` unthrottled; the throttle is left alone.
  void stage_changed(const billing::TokenStatsRecord& session, const EventCallback& callback) const;
  // The server reported (cumulative) usage for this request: estimates give way to it (an
  // output report replaces the estimate of all text streamed since the previous one), a figure
  // reported again is counted once, and one below what an earlier report gave counts nothing.
  // Sends `TokenStats` when the report differs from the previous one of this request or changes
  // whether the figures are estimated, which they are until input and output were both reported.
  void calibrate(const models::NormalizedUsage& usage, billing::TokenStatsRecord& session,
                 const EventCallback& callback);
  void calibrate(const ReportedUsage& usage, billing::TokenStatsRecord& session,
                 const EventCallback& callback);
  // No stream could be started for the request (every start failed, or the run was cancelled
  // while it waited to start again): nothing reached a model, so the request's input estimate is
  // taken out of the session's figures, the run's figures go back to the baseline, and
  // `TokenStats` is sent with them. A run retried after this counts the request once.
  void round_not_started(billing::TokenStatsRecord& session, const EventCallback& callback);
  // The response ended: returns the request figures with the server identification captured
  // from its chunks; they become the last request figures and the latest identification.
  billing::TokenStatsRecord end_of_response(const ServerIdentity& server);
  // The run ended without failure: logs the closing record, gives the run figures the latest
  // server identification and sends `TokenStats` with the last request figures.
  void finish_run(const billing::TokenStatsRecord& session, const EventCallback& callback);

  const billing::TokenStatsRecord& run() const { return run_; }
  const billing::TokenStatsRecord& baseline() const { return baseline_; }
  // The run figures minus the baseline, with the run figures' texts.
  billing::TokenStatsRecord request() const;
  const billing::TokenStatsRecord& last_request() const { return last_request_; }
  const ServerIdentity& latest_server() const { return latest_server_; }
  std::uint32_t round_input_estimate() const { return round_input_estimate_; }
  // The highest figures reported so far in this request.
  const ReportedUsage& reported() const { return reported_; }
  std::uint32_t streamed_output_estimate() const { return streamed_output_; }
  std::uint32_t streamed_thinking_estimate() const { return streamed_thinking_; }

 private:
  void log_calibration(const ReportedUsage& added, const billing::TokenStatsRecord& session) const;
  void log_finish(const billing::TokenStatsRecord& session) const;
  // Takes the estimate of the text streamed since the last output report out of `figures`.
  void remove_output_estimate(billing::TokenStatsRecord& figures) const;
  // Books a report that differs from the previous one into the run's and the session's figures;
  // returns what it added.
  ReportedUsage book_report(const ReportedUsage& usage, bool estimated, billing::TokenStatsRecord& session);

  base::runtime::Clock& clock_;
  billing::TokenStatsRecord run_;
  billing::TokenStatsRecord baseline_;
  std::uint32_t round_input_estimate_ = 0;
  ReportedUsage reported_;     // the highest figures of the request's reports
  ReportedUsage last_report_;  // the request's last report as it came
  std::uint32_t streamed_output_ = 0;
  std::uint32_t streamed_thinking_ = 0;
  std::uint32_t throttle_estimate_ = 0;
  base::runtime::Instant throttle_instant_;
  billing::TokenStatsRecord last_request_;
  ServerIdentity latest_server_;
};

}  // namespace libdrov::llm::agents
