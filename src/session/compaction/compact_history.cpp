#include "session/compaction/compact_history.h"

#include <cstddef>
#include <span>
#include <utility>

#include "base/unicode.h"
#include "llm/models/provider_handle.h"
#include "llm/models/provider_resolve.h"
#include "logging/logging.h"
#include "session/compaction/budget.h"
#include "session/compaction/digest.h"
#include "session/compaction/summariser.h"
#include "session/compaction/token_math.h"

namespace libdrov::session::compaction {
namespace {

using llm::models::OpenAiRole;

// The history split for one compaction: earlier session memories left out (the last readable
// summary kept), system messages apart from the conversation.
struct Split {
  std::optional<nlohmann::json> previous_summary;
  std::vector<const OpenAiMessage*> systems;
  std::vector<const OpenAiMessage*> conversation;
};

Split split_history(const std::vector<OpenAiMessage>& history) {
  Split split;
  for (const OpenAiMessage& message : history) {
    if (message.role != OpenAiRole::System) {
      split.conversation.push_back(&message);
    } else if (message.content.find(kSessionMemoryTag) == std::string::npos) {
      split.systems.push_back(&message);
    } else if (auto summary = summary_between_tags(message.content)) {
      split.previous_summary = std::move(*summary);
    }
  }
  return split;
}

// The index of the first kept conversation message. Walking back from the newest, the tail
// stays within `sess_compress_keep_last_tokens`, except that one message may overshoot while
// fewer than `sess_compress_recent_min_turns` user messages are kept; the newest is always kept.
std::size_t kept_tail_start(const std::vector<const OpenAiMessage*>& conversation,
                            const CompactionEstimator& estimator, const SessionCompactionConfig& settings) {
  const std::uint32_t limit = settings.sess_compress_keep_last_tokens;
  std::uint32_t total = 0;
  std::uint32_t kept = 0;
  std::uint32_t users = 0;
  std::size_t start = conversation.size();
  while (start > 0) {
    const OpenAiMessage& message = *conversation[start - 1];
    const std::uint32_t next = add_tokens(total, estimator.message(message));
    if (kept > 0 && next > limit && (users >= settings.sess_compress_recent_min_turns || total > limit))
      break;
    total = next;
    ++kept;
    if (message.role == OpenAiRole::User) ++users;
    --start;
  }
  return start;
}

bool is_tool_result(const OpenAiMessage* message) { return message->role == OpenAiRole::Tool; }

bool is_blank_string(const nlohmann::json& value) {
  return value.is_string() && base::unicode::trim(value.get_ref<const std::string&>()).empty();
}

// The summary of an answer without any text (empty, blank or null content, or empty summary
// tags), or one whose tags hold JSON with nothing in it (null, {}, [], a blank string). Adopting
// it would replace the archived messages with nothing.
bool is_empty_summary(const nlohmann::json& summary) {
  if (summary.is_null() || is_blank_string(summary)) return true;
  if (summary.is_array()) return summary.empty();
  if (!summary.is_object()) return false;
  if (summary.empty()) return true;
  const auto raw = summary.find("raw");
  return summary.size() == 1 && raw != summary.end() && is_blank_string(*raw);
}

// A tail that would begin with tool results takes in the call they answer as well: a result kept
// without its call is dropped when the history is imported, and the summary would not cover it.
std::size_t keep_results_with_call(const std::vector<const OpenAiMessage*>& conversation, std::size_t start) {
  std::size_t call = start;
  while (call > 0 && call < conversation.size() && is_tool_result(conversation[call])) --call;
  if (call == start || is_tool_result(conversation[call])) return start;
  const OpenAiMessage& asking = *conversation[call];
  return asking.role == OpenAiRole::Assistant && asking.tool_calls && !asking.tool_calls->empty() ? call
                                                                                                  : start;
}

std::vector<OpenAiMessage> assemble(const Split& split, const OpenAiMessage& memory, std::size_t tail_start) {
  std::vector<OpenAiMessage> out;
  out.reserve(split.systems.size() + 1 + split.conversation.size() - tail_start);
  for (const OpenAiMessage* m : split.systems) out.push_back(llm::models::clone_openai_message(*m));
  out.push_back(memory);
  for (std::size_t i = tail_start; i < split.conversation.size(); ++i) {
    out.push_back(llm::models::clone_openai_message(*split.conversation[i]));
  }
  return out;
}

// Moves the oldest tail messages into the summarised part until the new history, with the
// summary at its requested size, fits the target. Doing this before the call means a message
// leaves the history only when the summary covers it.
std::size_t fit_tail_to_target(const Split& split, std::size_t tail_start,
                               const CompactionEstimator& estimator, const SessionCompactionConfig& settings,
                               std::uint32_t target) {
  if (target == 0) return tail_start;
  std::uint32_t fixed = estimator.message(wrap_session_memory(nlohmann::json::object()));
  fixed = add_tokens(fixed, settings.sess_compress_summary_max_tokens);
  for (const OpenAiMessage* m : split.systems) fixed = add_tokens(fixed, estimator.message(*m));
  std::uint32_t tail = 0;
  for (std::size_t i = tail_start; i < split.conversation.size(); ++i) {
    tail = add_tokens(tail, estimator.message(*split.conversation[i]));
  }
  while (tail_start < split.conversation.size() && add_tokens(fixed, tail) > target) {
    tail = sub_tokens(tail, estimator.message(*split.conversation[tail_start]));
    ++tail_start;
  }
  // Results whose call went into the summary go there with it.
  while (tail_start < split.conversation.size() && is_tool_result(split.conversation[tail_start]))
    ++tail_start;
  return tail_start;
}

std::optional<CompactionOutcome> compact(const std::vector<OpenAiMessage>& history,
                                         const std::vector<config::RuntimeProviderConfigPartial>& providers,
                                         const std::optional<std::string>& instructions,
                                         std::string_view provider_id, std::string_view model,
                                         const SessionCompactionConfig& settings, bool force,
                                         std::uint32_t before_tokens, std::stop_token stop) {
  const CompactionEstimator estimator(settings);
  const Split split = split_history(history);
  const std::uint32_t target = compaction_target_tokens(settings, model);
  std::size_t tail_start =
      keep_results_with_call(split.conversation, kept_tail_start(split.conversation, estimator, settings));
  tail_start = fit_tail_to_target(split, tail_start, estimator, settings, target);

  std::vector<OpenAiMessage> archived;
  archived.reserve(tail_start);
  for (std::size_t i = 0; i < tail_start; ++i) archived.push_back(*split.conversation[i]);
  const std::string request_text =
      summariser_request_text(split.previous_summary, instructions,
                              render_event_lines(archived, settings.sess_compress_tool_digest_max_chars));

  const llm::models::ProviderHandle summariser = llm::models::create_provider_client(
      summariser_client_values(providers, provider_id, model, summariser_system_prompt(settings)));
  auto reply = summariser.chat({{OpenAiRole::User, request_text, {}, {}, {}}}, std::nullopt, stop);
  if (!reply) {
    logging::log_warn(kCompactionLogTarget, "compaction summary failed, history kept: {}",
                      reply.error().chain());
    return std::nullopt;
  }

  CompactionOutcome outcome;
  outcome.summary = read_summary_reply(*reply);
  if (is_empty_summary(outcome.summary)) {
    logging::log_warn(kCompactionLogTarget, "compaction summary came back empty, history kept");
    return std::nullopt;
  }
  outcome.messages = assemble(split, wrap_session_memory(outcome.summary), tail_start);
  outcome.before_tokens = before_tokens;
  outcome.after_tokens = estimator.messages(outcome.messages);
  outcome.changed = sub_tokens(outcome.before_tokens, outcome.after_tokens) >=
                    settings.sess_compress_min_token_reduction_required;
  if (target != 0 && outcome.after_tokens > target) {
    logging::log_info(kCompactionLogTarget,
                      "compaction result above target, kept messages are not dropped: after_tokens={} "
                      "target_tokens={}",
                      outcome.after_tokens, target);
  }
  logging::log_info(kCompactionLogTarget,
                    "compaction result force={} archived_messages={} kept_messages={} before_tokens={} "
                    "after_tokens={} changed={}",
                    force, archived.size(), split.conversation.size() - tail_start, outcome.before_tokens,
                    outcome.after_tokens, outcome.changed);
  return outcome;
}

CompactionOutcome unchanged(std::vector<OpenAiMessage> history, std::uint32_t before_tokens) {
  CompactionOutcome outcome;
  outcome.messages = std::move(history);
  outcome.before_tokens = before_tokens;
  outcome.after_tokens = before_tokens;
  return outcome;
}

}  // namespace

CompactionOutcome compact_history(std::vector<OpenAiMessage> history,
                                  std::vector<config::RuntimeProviderConfigPartial> providers,
                                  std::optional<std::string> instructions, std::string_view provider_id,
                                  std::string_view model, const SessionCompactionConfig& settings, bool force,
                                  std::stop_token stop) {
  const std::uint32_t before_tokens = CompactionEstimator(settings).messages(history);
  if (!settings.sess_compress_enabled ||
      (!force && before_tokens <= compaction_trigger_tokens(settings, model))) {
    return unchanged(std::move(history), before_tokens);
  }
  try {
    auto outcome =
        compact(history, providers, instructions, provider_id, model, settings, force, before_tokens, stop);
    if (outcome) return *std::move(outcome);
  } catch (const std::exception& e) {
    logging::log_warn(kCompactionLogTarget, "compaction failed, history kept: {}", e.what());
  } catch (...) {
    logging::log_warn(kCompactionLogTarget, "compaction failed, history kept");
  }
  return unchanged(std::move(history), before_tokens);
}

}  // namespace libdrov::session::compaction
