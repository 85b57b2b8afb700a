/*
 * Keeps two sets of token figures in step, the run's own and the caller's session record, by
 * applying the same additions and removals to both. A request's share is not stored while it runs:
 * it is the run figures minus a baseline copied when the round starts. Each round goes from
 * round_start through streamed text and usage reports to end_of_response, or to round_not_started
 * when no stream came up; finish_run closes the run. Estimates are remembered separately from the
 * totals, so a server report can take out exactly what was guessed before its own figures go in.
 */
#include "llm/agents/run_tokens.h"

#include <algorithm>

#include <fmt/format.h>

#include "logging/logging.h"

namespace libdrov::llm::agents {
namespace {

using logging::kSdkTarget;

std::string show(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}
std::string show(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The server counts arrive as 64-bit values; a request's counters keep their low 32 bits.
ReportedUsage low_bits(const models::NormalizedUsage& usage) {
  // The casts wrap instead of clamping: a count of 4294967297 becomes 1.
  return ReportedUsage{
      .input_tokens = static_cast<std::uint32_t>(usage.input_tokens),
      .input_cached_tokens = static_cast<std::uint32_t>(usage.input_cached_tokens),
      .output_tokens = static_cast<std::uint32_t>(usage.output_tokens),
      .output_thinking_tokens = static_cast<std::uint32_t>(usage.output_thinking_tokens),
      .cache_creation_input_tokens = static_cast<std::uint32_t>(usage.cache_creation_input_tokens),
  };
}

// Any one of the three figures is enough, so a report that names only cached or cache-creation
// tokens still replaces the input estimate.
bool has_input(const ReportedUsage& u) {
  return u.input_tokens > 0 || u.input_cached_tokens > 0 || u.cache_creation_input_tokens > 0;
}
bool has_output(const ReportedUsage& u) { return u.output_tokens > 0 || u.output_thinking_tokens > 0; }

// The counts are cumulative, so each figure stands at the highest a report of the request gave.
ReportedUsage highest(const ReportedUsage& a, const ReportedUsage& b) {
  return ReportedUsage{
      .input_tokens = std::max(a.input_tokens, b.input_tokens),
      .input_cached_tokens = std::max(a.input_cached_tokens, b.input_cached_tokens),
      .output_tokens = std::max(a.output_tokens, b.output_tokens),
      .output_thinking_tokens = std::max(a.output_thinking_tokens, b.output_thinking_tokens),
      .cache_creation_input_tokens = std::max(a.cache_creation_input_tokens, b.cache_creation_input_tokens),
  };
}

// Reasoning is counted twice on purpose: thinking tokens are a part of the output tokens, not an
// addition beside them. A reasoning fragment of 5 raises both figures by 5, an answer fragment
// only the first.
void add_output(billing::TokenStatsRecord& figures, std::uint32_t estimate, bool reasoning) {
  figures.output_tokens = billing::saturating_add(figures.output_tokens, estimate);
  if (reasoning)
    figures.output_thinking_tokens = billing::saturating_add(figures.output_thinking_tokens, estimate);
}

void send(const EventCallback& callback, const billing::TokenStatsRecord& request,
          const billing::TokenStatsRecord& session) {
  if (!callback) return;
  // The sink belongs to the session runtime; whatever it throws stays out of the bookkeeping.
  try {
    callback->token_stats(request, session);
  } catch (...) {
  }
}

}  // namespace

void emit_token_stats(const billing::TokenStatsRecord& baseline, const billing::TokenStatsRecord& run,
                      const billing::TokenStatsRecord& session, const EventCallback& callback) {
  // Tested here as well as in send, so that the subtraction is not computed when nobody listens.
  if (!callback) return;
  send(callback, subtract_token_baseline(run, baseline), session);
}

RunTokenAccounting::RunTokenAccounting(base::runtime::Clock& clock)
    : clock_(clock), throttle_instant_(clock.coarse_now()) {
  // Nothing has been reported by a server yet, so the figures count as estimated from the start.
  run_.is_estimated = true;
}

billing::TokenStatsRecord RunTokenAccounting::request() const {
  return subtract_token_baseline(run_, baseline_);
}

void RunTokenAccounting::round_start(std::uint32_t estimate, billing::TokenStatsRecord& session,
                                     const EventCallback& callback) {
  // The copy must come before the estimate is added. Taken afterwards, the baseline would already
  // hold the estimate and the request's input would show as zero.
  baseline_ = run_;
  // Kept so that the first input report, or a failed start, can take out the same amount again.
  round_input_estimate_ = estimate;
  run_.input_tokens = billing::saturating_add(run_.input_tokens, estimate);
  run_.is_estimated = true;
  session.input_tokens = billing::saturating_add(session.input_tokens, estimate);
  logging::log_debug(kSdkTarget,
                     "[TokenStats] Initial Estimation | Request Input: {} (+{}), Session Input: {}",
                     run_.input_tokens, estimate, session.input_tokens);
  emit_token_stats(baseline_, run_, session, callback);
  // The previous request's reports must be forgotten, because new ones are measured against them:
  // with 900 input tokens left over, a new report of 1000 would book only 100. The throttle's
  // count and instant are not reset and carry over into the new round.
  reported_ = {};
  last_report_ = {};
  streamed_output_ = 0;
  streamed_thinking_ = 0;
}

void RunTokenAccounting::streamed_text(std::uint32_t estimate, bool reasoning,
                                       billing::TokenStatsRecord& session, const EventCallback& callback) {
  add_output(run_, estimate, reasoning);
  add_output(session, estimate, reasoning);
  // The running sums since the last output report are what calibrate later takes out of both
  // records, so they must grow by the same estimate that was just added to them.
  streamed_output_ = billing::saturating_add(streamed_output_, estimate);
  if (reasoning) streamed_thinking_ = billing::saturating_add(streamed_thinking_, estimate);
  throttle_estimate_ = billing::saturating_add(throttle_estimate_, estimate);
  const base::runtime::Instant now = clock_.coarse_now();
  // Either limit is enough. Fragments of 5 tokens arriving within 200 ms send nothing until the
  // fourth brings the sum to 20; the sum then restarts at 0, not at the surplus of 4. The time
  // limit is only checked when a fragment arrives, so a silent stream sends nothing.
  if (throttle_estimate_ >= kThrottleTokens || now - throttle_instant_ >= kThrottleInterval) {
    emit_token_stats(baseline_, run_, session, callback);
    throttle_estimate_ = 0;
    throttle_instant_ = now;
  }
}

void RunTokenAccounting::stage_changed(const billing::TokenStatsRecord& session,
                                       const EventCallback& callback) const {
  emit_token_stats(baseline_, run_, session, callback);
}

void RunTokenAccounting::calibrate(const models::NormalizedUsage& usage, billing::TokenStatsRecord& session,
                                   const EventCallback& callback) {
  calibrate(low_bits(usage), session, callback);
}

// Leaves the streamed sums as they are, because it is called once for the run and once for the
// session; the caller clears them after both calls.
void RunTokenAccounting::remove_output_estimate(billing::TokenStatsRecord& figures) const {
  figures.output_tokens = billing::saturating_sub(figures.output_tokens, streamed_output_);
  figures.output_thinking_tokens =
      billing::saturating_sub(figures.output_thinking_tokens, streamed_thinking_);
}

ReportedUsage RunTokenAccounting::book_report(const ReportedUsage& u, bool estimated,
                                              billing::TokenStatsRecord& session) {
  // A reference to the figures before this report, so the caller may store the new ones only after
  // this method returns.
  const ReportedUsage& p = reported_;
  // The first input report replaces the request's estimate; later ones only add what grew.
  if (!has_input(p) && has_input(u)) {
    // With an estimate of 1000 and a first report of 1200, the request's input goes from 1000 to 0
    // and then, through the difference below, to 1200. Only the estimate is removed, so what
    // earlier rounds booked stays.
    run_.input_tokens = billing::saturating_sub(run_.input_tokens, round_input_estimate_);
    session.input_tokens = billing::saturating_sub(session.input_tokens, round_input_estimate_);
  }
  // The caller passes the highest figures so far, so no difference is negative. Output reports of
  // 50 and then 80 add 50 and then 30.
  const ReportedUsage d{
      .input_tokens = billing::saturating_sub(u.input_tokens, p.input_tokens),
      .input_cached_tokens = billing::saturating_sub(u.input_cached_tokens, p.input_cached_tokens),
      .output_tokens = billing::saturating_sub(u.output_tokens, p.output_tokens),
      .output_thinking_tokens = billing::saturating_sub(u.output_thinking_tokens, p.output_thinking_tokens),
      .cache_creation_input_tokens =
          billing::saturating_sub(u.cache_creation_input_tokens, p.cache_creation_input_tokens),
  };
  // The same differences go to both records, since the session also holds tokens from outside this
  // request and cannot simply be set to the reported figures.
  for (billing::TokenStatsRecord* figures : {&run_, &session}) {
    figures->input_tokens = billing::saturating_add(figures->input_tokens, d.input_tokens);
    figures->input_cached_tokens =
        billing::saturating_add(figures->input_cached_tokens, d.input_cached_tokens);
    figures->output_tokens = billing::saturating_add(figures->output_tokens, d.output_tokens);
    figures->output_thinking_tokens =
        billing::saturating_add(figures->output_thinking_tokens, d.output_thinking_tokens);
    figures->cache_creation_input_tokens =
        billing::saturating_add(figures->cache_creation_input_tokens, d.cache_creation_input_tokens);
    figures->is_estimated = estimated;
  }
  return d;
}

void RunTokenAccounting::calibrate(const ReportedUsage& u, billing::TokenStatsRecord& session,
                                   const EventCallback& callback) {
  // A report below an earlier one of the request (zeros on a chunk without usage, say) counts
  // nothing and forgets nothing: a later report is measured against the highest figures, so what
  // was booked is never booked again.
  const ReportedUsage figures = highest(reported_, u);
  // Judged on the combined figures, not on this report alone, so input and output may arrive in
  // separate reports, and a later chunk of zeros does not turn the figures back into estimates.
  const bool estimated = !has_output(figures) || !has_input(figures);
  // An output report counts all the output so far (cumulative), the text streamed since the
  // previous report included: that text's estimate gives way to it, whether this is the first
  // report (usage at the end), a later one (a count at the start of the response and another at
  // its end) or the same figures again.
  if (has_output(u)) {
    remove_output_estimate(run_);
    remove_output_estimate(session);
    streamed_output_ = 0;
    streamed_thinking_ = 0;
  }
  // Chat-completions chunks each carry usage, mostly the same figures again: those add nothing
  // to the figures, so only a report that differs from the last one is booked and sent (an
  // estimate a repeat took out shows in the next TokenStats).
  const bool changed =
      u != last_report_ || run_.is_estimated != estimated || session.is_estimated != estimated;
  const ReportedUsage d = changed ? book_report(figures, estimated, session) : ReportedUsage{};
  // The level is checked first to avoid preparing the long argument list for a record nobody would
  // see.
  if (logging::log_enabled(logging::Level::Debug)) log_calibration(d, session);
  // Stored only after book_report has measured against the old figures; stored earlier, each
  // difference would be zero and nothing would be booked.
  reported_ = figures;
  last_report_ = u;
  if (changed) emit_token_stats(baseline_, run_, session, callback);
}

void RunTokenAccounting::log_calibration(const ReportedUsage& d,
                                         const billing::TokenStatsRecord& session) const {
  logging::log_debug(
      kSdkTarget,
      "[TokenStats] Calibration | Delta Input: +delta_input{}(delta_input_cached:{}, "
      "delta_cache_creation:{}), "
      "Delta Output: +delta_output{}(delta_output_thinking:{}) | Req(input:{}, input_cached_tokens:{}, "
      "output_tokens:{}, output_thinking_tokens:{}, cache_creation_input_tokens:{}) | Ses(in:{}, c:{}, "
      "out:{}, "
      "t:{}, w:{})",
      d.input_tokens, d.input_cached_tokens, d.cache_creation_input_tokens, d.output_tokens,
      d.output_thinking_tokens, run_.input_tokens, run_.input_cached_tokens, run_.output_tokens,
      run_.output_thinking_tokens, run_.cache_creation_input_tokens, session.input_tokens,
      session.input_cached_tokens, session.output_tokens, session.output_thinking_tokens,
      session.cache_creation_input_tokens);
}

void RunTokenAccounting::log_finish(const billing::TokenStatsRecord& session) const {
  logging::log_debug(
      kSdkTarget,
      "[TokenStats] Execution Finished | Final Req(in:{}, c:{}, out:{}, t:{}, w:{}) | Final Ses(in:{}, c:{}, "
      "out:{}, t:{}, w:{}) | Server(response_id:{}, model:{}, fingerprint:{}, created:{})",
      run_.input_tokens, run_.input_cached_tokens, run_.output_tokens, run_.output_thinking_tokens,
      run_.cache_creation_input_tokens, session.input_tokens, session.input_cached_tokens,
      session.output_tokens, session.output_thinking_tokens, session.cache_creation_input_tokens,
      show(latest_server_.response_id), show(latest_server_.server_model),
      show(latest_server_.system_fingerprint), show(latest_server_.server_created));
}

// Only the input estimate is taken out of the session, so this is valid only while no text was
// streamed and no usage booked for the request; such figures would stay in the session though the
// run drops them.
void RunTokenAccounting::round_not_started(billing::TokenStatsRecord& session,
                                           const EventCallback& callback) {
  session.input_tokens = billing::saturating_sub(session.input_tokens, round_input_estimate_);
  run_ = baseline_;
  // Cleared so that a second call takes nothing more out of the session.
  round_input_estimate_ = 0;
  emit_token_stats(baseline_, run_, session, callback);
}

// Must be called before the next round_start, which moves the baseline and with it the meaning of
// request().
billing::TokenStatsRecord RunTokenAccounting::end_of_response(const ServerIdentity& server) {
  billing::TokenStatsRecord figures = request();
  figures.response_id = server.response_id;
  figures.server_model = server.server_model;
  figures.system_fingerprint = server.system_fingerprint;
  figures.server_created = server.server_created;
  // Stored after the identification is filled in, because finish_run sends this copy as it stands.
  last_request_ = figures;
  latest_server_ = server;
  return figures;
}

void RunTokenAccounting::finish_run(const billing::TokenStatsRecord& session, const EventCallback& callback) {
  if (logging::log_enabled(logging::Level::Debug)) log_finish(session);
  // The run record itself gets the identification only here; until then it is kept apart in
  // latest_server_.
  run_.response_id = latest_server_.response_id;
  run_.server_model = latest_server_.server_model;
  run_.system_fingerprint = latest_server_.system_fingerprint;
  run_.server_created = latest_server_.server_created;
  // Sent directly and not through emit_token_stats, because these figures already have the
  // baseline taken out; subtracting it again would make them too small.
  send(callback, last_request_, session);
}

}  // namespace libdrov::llm::agents
