/*
 * Stands between the agent loop and the tools: it decides whether a call may run, runs it on the
 * blocking pool and reports it to the session as events and log records. An executor from
 * make_tool_executor enters Gateway::call, which refuses file changes in PLAN mode and then takes
 * the skill path or the regular path with its confirmation step. Both paths use run_tool and share
 * the timeout ending. The regular path has summarize_call turn the outcome into the texts of its
 * events, while the reply itself goes back to the loop unshortened.
 */
#include "session/gateway.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/text/redact_secrets.h"
#include "base/text/truncate.h"
#include "base/unicode.h"
#include "config/load.h"
#include "llm/tools/call_stop.h"
#include "llm/tools/path_policy.h"
#include "logging/logging.h"
#include "session/event_log.h"
#include "session/events.h"
#include "session/manager.h"

namespace libdrov::session {
namespace {

using base::json::string_member;
using llm::agents::ToolReply;
using llm::tools::Tool;
using llm::tools::ToolKind;
using llm::tools::ToolResult;

// Caps the argument summary of a call and the fallback summary cut from a raw reply. Summaries
// that a tool supplies itself are not cut here.
constexpr std::size_t kSummaryBytes = 200;
constexpr std::string_view kUtilTarget = "libdrov::ffi::session_util";
// A terminal escape or control sequence after its first character (ESC or CSI).
constexpr std::string_view kSequenceTail = "\\[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]";

// An absent text becomes an empty string, so callers have a single case to test.
std::string owned(std::optional<std::string_view> text) { return std::string(text.value_or("")); }

// The text of a reply as it reaches the history before normalising: the tool's result written as
// JSON, or the session's own answer. A result that cannot be written reads as the failure.
std::string reply_text(const ToolReply& reply) {
  if (const auto* text = std::get_if<std::string>(&reply)) return *text;
  auto written = std::get<ToolResult>(reply).serialize();
  return written ? std::move(*written) : written.error().chain();
}

// The outcome's text whole: the reply's, else the failure's message.
std::string raw_text(const base::Result<ToolReply>& outcome) {
  return outcome ? reply_text(*outcome) : outcome.error().message;
}

// The fallback for a reply that brings no summary of its own. It also works for a failure, whose
// message is cut by the same limit.
std::string raw_summary(const base::Result<ToolReply>& outcome) {
  return base::text::truncate_to_byte_count(raw_text(outcome), kSummaryBytes);
}

// A text of the tool's result as the summaries read it back from the result's JSON once the
// escapes were removed from that JSON: invalid UTF-8 as U+FFFD, and without the sequences CSI
// (U+009B) opens. The JSON writes ESC as "\u001b", which the removal never matched.
std::string as_read_back(std::string_view text) {
  static const RE2 kCsiSequence("\\x{9b}" + std::string(kSequenceTail));
  // The conversion has to come before the match, because the pattern looks for the code point
  // U+009B, which is the two bytes C2 9B in UTF-8. A lone byte 9B is invalid, becomes U+FFFD here
  // and no longer matches.
  std::string out = base::unicode::from_utf8_lossy(text);
  RE2::GlobalReplace(&out, kCsiSequence, "");
  return out;
}

// The defaults stand when the session gives no answer: Agent approval and no agent mode at all.
struct Modes {
  ApprovalMode approval = ApprovalMode::Agent;
  std::optional<AgentMode> agent;
};

Modes read_modes(std::string_view session_id) {
  Modes modes;
  auto approval =
      SessionManager::shared().with_session(session_id, [](SessionEntry& e) { return e.approval_mode; });
  if (approval) modes.approval = *approval;
  auto agent =
      SessionManager::shared().with_session(session_id, [](SessionEntry& e) { return e.agent_mode; });
  if (agent) modes.agent = *agent;
  return modes;
}

// Tells how the wait ended, not whether the tool succeeded. A tool that ran and failed is still
// Done, with the failure in the outcome.
enum class RunEnd { Done, TimedOut, Cancelled };

// For TimedOut and Cancelled the outcome holds only a short placeholder failure; both callers
// replace it with a text that names the tool.
struct RunResult {
  RunEnd end = RunEnd::Done;
  base::Result<ToolResult> outcome;
};

// Runs the tool on the blocking pool with its own copy, the path flag and the call's stop token
// set on that thread. A call that is cancelled or times out is not waited for, but its token is
// requested, so the tool ends what it runs (a shell command's processes included).
RunResult run_tool(base::runtime::Runtime& runtime, const base::runtime::Clock& clock, const Tool& tool,
                   std::string args, bool unrestricted, std::chrono::seconds limit, std::stop_token stop) {
  // The turn was cancelled while the call was being prepared: the tool is not started at all.
  if (stop.stop_requested()) return {RunEnd::Cancelled, base::fail("cancelled")};
  // The task shares ownership of this copy, so the tool stays alive on the pool thread even after
  // a timeout has let the caller return and drop its request.
  std::shared_ptr<Tool> copy = tool.clone_box();
  // A stop source of its own, because a timeout must end this one tool while the turn goes on. The
  // turn's token only interrupts the wait below, and a cancel is then passed on through this
  // source.
  std::stop_source call_stop;
  auto future = runtime.spawn_blocking(
      [copy, args = std::move(args), unrestricted, &clock, token = call_stop.get_token()]() {
        llm::tools::WorkspaceUnrestrictedScope scope(unrestricted);
        llm::tools::ToolCallStopScope stop_scope(token);
        return copy->execute(args, clock);
      });
  switch (future.wait_for(limit, stop)) {
    case base::runtime::WaitStatus::Ready: break;
    case base::runtime::WaitStatus::TimedOut:
      call_stop.request_stop();
      return {RunEnd::TimedOut, base::fail("timed out")};
    case base::runtime::WaitStatus::Cancelled:
      call_stop.request_stop();
      return {RunEnd::Cancelled, base::fail("cancelled")};
  }
  // Two layers of failure are told apart here. If the task itself broke down, the reply names a
  // panic; if it finished, the tool's own result or error is passed on as it is.
  auto joined = future.take();
  if (!joined) return {RunEnd::Done, base::fail(fmt::format("Tool panicked: {}", joined.error().message))};
  return {RunEnd::Done, std::move(*joined)};
}

// For a call named grep with a limit of 30 seconds this gives "Tool 'grep' callback timed out
// after 30s".
std::string timed_out_text(std::string_view call_name, std::chrono::seconds limit) {
  return fmt::format("Tool '{}' callback timed out after {}s", call_name, limit.count());
}

std::string cancelled_call_text(std::string_view call_name) {
  return fmt::format("Tool '{}' cancelled", call_name);
}

// A wall clock set before 1970 gives a negative count, which is reported as 0. Cast directly, -1
// would become 18446744073709551615.
std::uint64_t unix_ms(const base::runtime::Clock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Fills the members that the tool events of both paths have in common. Kind, summaries and success
// are left for the caller, since they differ from event to event.
CoreEvent tool_event(std::string_view session_id, CoreEventType type, std::uint64_t ts_ms,
                     std::string_view marker, std::string_view call_name, std::string_view key_path) {
  CoreEvent event = make_core_event(std::string(session_id), type, ts_ms);
  event.tool_operation = std::string(marker);
  event.tool_name = std::string(call_name);
  event.key_path = std::string(key_path);
  return event;
}

// One instance serves all calls of an executor. Its methods are const and keep nothing between
// calls; what must last, such as the active skills and the current tool operation, is stored with
// the session.
class Gateway {
 public:
  Gateway(std::string session_id, PendingSlot slot, GatewayOptions options)
      : session_id_(std::move(session_id)), slot_(std::move(slot)), options_(std::move(options)) {
    // After these three defaults no option is null, so the paths below use them without checking.
    // A turn passes only its clock and gets the shared runtime and the normal config loader.
    if (!options_.load_config) options_.load_config = [] { return config::load_app_config(); };
    if (options_.runtime == nullptr) options_.runtime = &base::runtime::Runtime::shared();
    if (options_.clock == nullptr) options_.clock = &base::runtime::steady_clock();
  }

  // Turns a thrown exception into an ordinary failed call, so one that escapes the code below does
  // not unwind through the agent loop.
  base::Result<ToolReply> call(const llm::agents::ToolCallRequest& request) const {
    try {
      return call_unguarded(request);
    } catch (const std::exception& e) {
      return base::fail(fmt::format("Tool gateway failed: {}", e.what()));
    } catch (...) {
      return base::fail("Tool gateway failed");
    }
  }

 private:
  base::Result<ToolReply> call_unguarded(const llm::agents::ToolCallRequest& request) const {
    const std::string args_summary = base::text::truncate_to_byte_count(request.arguments, kSummaryBytes);
    const Modes modes = read_modes(session_id_);
    const ToolKind kind = request.tool.kind();
    // Checked before either path is chosen, so a refused call starts no tool and does not reach
    // the confirmation step. Only these three kinds are refused here; other kinds continue to
    // their path.
    if (modes.agent == AgentMode::Plan &&
        (kind == ToolKind::Edit || kind == ToolKind::Delete || kind == ToolKind::Move)) {
      logging::log_warn(kSessionLogTarget, "Tool blocked in PLAN mode: tool={}, kind={}", request.call_name,
                        llm::tools::tool_kind_name(kind));
      return refusal_text(request.call_name, request.arguments, plan_mode_refusal_text(request.call_name),
                          std::nullopt, true);
    }
    if (request.call_name == "core_use_skill") return skill_path(request, args_summary);
    return regular_path(request, args_summary, modes.approval, kind);
  }

  base::Result<ToolReply> regular_path(const llm::agents::ToolCallRequest& request,
                                       const std::string& args_summary, ApprovalMode approval,
                                       ToolKind kind) const {
    const bool unrestricted = approval == ApprovalMode::AgentFull;
    // Two forms of the same path: this one goes into the events and summaries, and the logged form
    // goes into the log records.
    const std::string key_path = request.tool.key_path(request.arguments, unrestricted);
    const std::string logged_path = logged_key_path(request.tool, request.arguments, unrestricted);
    const std::uint64_t start_ms = now_ms();
    // A config that fails to load does not fail the call; the confirmation step gets a null
    // pointer instead. The pointer leads into this local, so it must stay alive until that step
    // has returned.
    auto loaded = options_.load_config();
    ConfirmCall confirm{request.tool,
                        session_id_,
                        request.call_name,
                        request.arguments,
                        key_path,
                        logged_path,
                        args_summary,
                        start_ms,
                        approval,
                        kind,
                        slot_,
                        loaded ? &*loaded : nullptr,
                        request.stop};
    // The text of the decision changes meaning with its action. For Run it holds the arguments to
    // execute, which are used in place of the request's own; for Refuse it holds the answer given
    // to the model.
    const ConfirmOutcome decided = confirm_tool_call(confirm);
    const std::string marker(tool_activity_marker(decided.activity));
    const std::string kind_name(llm::tools::tool_kind_name(kind));

    base::Result<ToolReply> outcome;
    switch (decided.action) {
      case ConfirmOutcome::Action::Abandon: return base::fail(cancelled_call_text(request.call_name));
      // A refusal is a successful outcome holding a plain string, so the model reads it as the
      // tool's answer. It also passes through the summaries and events below like a finished run.
      case ConfirmOutcome::Action::Refuse: outcome = ToolReply(decided.text); break;
      case ConfirmOutcome::Action::Run: {
        RunResult run = run_tool(*options_.runtime, *options_.clock, request.tool, decided.text, unrestricted,
                                 request.time_limit, request.stop);
        if (run.end == RunEnd::Cancelled) return base::fail(cancelled_call_text(request.call_name));
        if (run.end == RunEnd::TimedOut) return timed_out(request, key_path, marker);
        if (run.outcome) {
          outcome = ToolReply(std::move(*run.outcome));
        } else {
          // A failing tool does not return early: its error is summarised, sent in the events and
          // logged before it reaches the agent loop.
          outcome = std::unexpected(std::move(run.outcome.error()));
        }
        break;
      }
    }

    // Computed once and used for both events and the log status, so the three cannot disagree
    // about success.
    const CallSummaries summaries = summarize_call(outcome, kind, request.tool, key_path);
    CoreEvent output =
        tool_event(session_id_, CoreEventType::ToolOutput, now_ms(), marker, request.call_name, key_path);
    output.kind = kind_name;
    output.args_summary = args_summary;
    output.input_summary = summaries.input_summary;
    output.response_summary = summaries.response_summary;
    output.output_summary = summaries.output_summary;
    output.success = summaries.success;
    deliver_core_event(session_id_, std::move(output), true);
    CoreEvent end =
        tool_event(session_id_, CoreEventType::ToolEnd, now_ms(), marker, request.call_name, key_path);
    end.input_summary = summaries.input_summary;
    end.response_summary = summaries.response_summary;
    end.output_summary = summaries.output_summary;
    end.success = summaries.success;
    deliver_core_event(session_id_, std::move(end), true);

    // The arguments and the result may carry keys, and so may a key path taken from a command:
    // the records show them masked.
    log_session_event(
        session_id_, "tool_finished",
        {{"tool_name", std::string(request.call_name)},
         {"key_path", logged_path},
         {"tool_operation", std::string(tool_activity_name(decided.activity))},
         {"status", summaries.success ? "ok" : "error"},
         {"response_summary", base::text::redact_and_truncate(raw_text(outcome), kLoggedSummaryBytes)}});
    // The operation is cleared only after both events are out, so the session counts as busy with
    // the tool until its end has been delivered.
    set_tool_operation(session_id_, std::nullopt);
    log_session_event(session_id_, "tool_executor_op_cleared",
                      {{"tool_name", std::string(request.call_name)}, {"key_path", logged_path}});
    return outcome;
  }

  // The common ending of both paths for a call that ran too long. It sends ToolEnd without a
  // ToolOutput, as there is no result to show, and uses one text for the event and for the failure
  // returned. The skill path passes the skill's name as the key path.
  base::Result<ToolReply> timed_out(const llm::agents::ToolCallRequest& request, const std::string& key_path,
                                    const std::string& marker) const {
    const std::string text = timed_out_text(request.call_name, request.time_limit);
    logging::log_error(kUtilTarget, "[AGENT] tool_executor_callback timed out ({}s) for '{}'",
                       request.time_limit.count(), request.call_name);
    // Empties the session's confirmation slot, so that no question belonging to the call that was
    // given up stays behind in it.
    drop_pending_confirmation(*slot_);
    CoreEvent end =
        tool_event(session_id_, CoreEventType::ToolEnd, now_ms(), marker, request.call_name, key_path);
    end.response_summary = text;
    end.success = false;
    deliver_core_event(session_id_, std::move(end), true);
    set_tool_operation(session_id_, std::nullopt);
    return base::fail(text);
  }

  // Sends its own start event and sets the operation itself, since it does not go through the
  // confirmation step. The order is start, run, output, keeping the skill, end.
  base::Result<ToolReply> skill_path(const llm::agents::ToolCallRequest& request,
                                     const std::string& args_summary) const {
    // The name stands in for the key path in each event of this path. Arguments of
    // {"skill_name":"pdf"} give "pdf"; arguments that do not parse, or that lack the name, give
    // "unknown", and the tool still runs and judges them itself.
    std::string skill_name = "unknown";
    if (auto args = base::json::parse(request.arguments)) {
      if (auto name = string_member(*args, "skill_name")) skill_name = std::string(*name);
    }
    const std::string marker(tool_activity_marker(ToolActivity::Skill));
    const std::string kind_name(llm::tools::tool_kind_name(request.tool.kind()));
    set_tool_operation(session_id_, ToolActivity::Skill);
    CoreEvent start =
        tool_event(session_id_, CoreEventType::ToolStart, now_ms(), marker, request.call_name, skill_name);
    start.kind = kind_name;
    start.args_summary = args_summary;
    start.input_summary = request.tool.input_summary(skill_name);
    deliver_core_event(session_id_, std::move(start), true);

    // The path flag is read here on the calling thread and handed over, because run_tool sets it
    // anew on the pool thread.
    RunResult run = run_tool(*options_.runtime, *options_.clock, request.tool, std::string(request.arguments),
                             llm::tools::workspace_unrestricted(), request.time_limit, request.stop);
    if (run.end == RunEnd::Cancelled) return base::fail(cancelled_call_text(request.call_name));
    if (run.end == RunEnd::TimedOut) return timed_out(request, skill_name, marker);

    // The summaries read the result as its JSON text reads back, without the escape removal of
    // the regular path.
    const ToolResult* result = run.outcome ? &*run.outcome : nullptr;
    const auto read_back = [](const std::optional<std::string>& text) {
      return text ? std::optional(base::unicode::from_utf8_lossy(*text)) : std::nullopt;
    };
    const bool success = result != nullptr && result->success;
    // These values stand when the tool returned an error instead of a result: an empty response
    // summary and the tool's default texts. The error itself reaches the loop through the return
    // value.
    std::string response_summary;
    std::string input_summary = request.tool.input_summary(skill_name);
    std::string output_summary = request.tool.output_summary("");
    if (result != nullptr) {
      response_summary = read_back(result->response_summary).value_or("");
      if (auto s = read_back(result->input_summary)) input_summary = std::move(*s);
      if (auto s = read_back(result->output_summary)) {
        // Without a summary from the tool, one is built from what it printed.
        output_summary = std::move(*s);
      } else {
        output_summary = request.tool.output_summary(base::unicode::from_utf8_lossy(result->stdout_text));
      }
    }
    CoreEvent output =
        tool_event(session_id_, CoreEventType::ToolOutput, now_ms(), marker, request.call_name, skill_name);
    output.kind = kind_name;
    output.args_summary = args_summary;
    output.input_summary = input_summary;
    output.response_summary = response_summary;
    output.output_summary = output_summary;
    output.success = success;
    deliver_core_event(session_id_, std::move(output), true);

    // Has to run before the final return, which moves the result away; the pointer used here leads
    // into that same outcome.
    if (success) keep_persistent_skill(result->data);

    CoreEvent end =
        tool_event(session_id_, CoreEventType::ToolEnd, now_ms(), marker, request.call_name, skill_name);
    end.kind = kind_name;
    // Reports that the tool returned a result at all, while the ToolOutput event above carries the
    // result's own success flag.
    end.success = run.outcome.has_value();
    deliver_core_event(session_id_, std::move(end), true);
    set_tool_operation(session_id_, std::nullopt);
    if (!run.outcome) return std::unexpected(std::move(run.outcome.error()));
    return ToolReply(std::move(*run.outcome));
  }

  // A skill whose result asks for a persistent context stays in the session's active skills,
  // unless the session switched it off while the call ran: the switch has already dropped it
  // from the active skills, and keeping it would bring its instructions back at the next rebuild.
  void keep_persistent_skill(const nlohmann::json& data) const {
    // A missing context compares unequal to the word as well, so only an explicit "persistent"
    // gets past this line.
    if (!data.is_object() || string_member(data, "context") != "persistent") return;
    // Cleaned before the comparisons, so the name that is looked up is exactly the name that would
    // be stored.
    const std::string name = base::unicode::from_utf8_lossy(owned(string_member(data, "skill_name")));
    if (name.empty()) return;
    (void)SessionManager::shared().with_session(session_id_, [&](SessionEntry& entry) {
      // Looked up inside the session callback, at the moment of adding, so a switch made while the
      // tool was running is seen.
      const auto& disabled = entry.disabled_skills;
      if (std::find(disabled.begin(), disabled.end(), name) != disabled.end()) return;
      auto& active = entry.active_skills;
      // Keeps the list free of duplicates: using the same skill twice leaves one entry at its
      // first position, and the order of the list is the order of first use.
      if (std::find(active.begin(), active.end(), name) != active.end()) return;
      active.push_back(name);
      logging::log_info(kUtilTarget, "core_use_skill: '{}' added to active_skills (persistent context)",
                        name);
    });
  }

  // Uses the gateway's clock, so a caller that supplies its own clock also controls the event
  // times.
  std::uint64_t now_ms() const { return unix_ms(*options_.clock); }

  std::string session_id_;
  PendingSlot slot_;
  GatewayOptions options_;
};

}  // namespace

// The text is written for the model: it names the blocked call and tells it to go on planning, so
// that it does not simply repeat the call.
std::string plan_mode_refusal_text(std::string_view call_name) {
  return fmt::format(
      "Currently in PLAN mode, {} operation is not allowed. Please continue analysis and planning; file "
      "creation, editing, deletion, and movement are only permitted in BUILD mode.",
      call_name);
}

// Removes colour codes and similar sequences so the rest can be parsed or shown. In ESC[31mred the
// pattern takes ESC, the bracket, 31 and the closing m, leaving "red". The expression is compiled
// on first use and kept.
std::string strip_terminal_escapes(std::string_view text) {
  static const RE2 kEscape("[\\x{1b}\\x{9b}]" + std::string(kSequenceTail));
  std::string out(text);
  RE2::GlobalReplace(&out, kEscape, "");
  return out;
}

CallSummaries summarize_call(const base::Result<ToolReply>& outcome, ToolKind kind, const Tool& tool,
                             std::string_view key_path) {
  CallSummaries out;
  out.input_summary = tool.input_summary(key_path);
  out.output_summary = tool.output_summary("");
  if (!outcome) {
    out.response_summary = raw_summary(outcome);
    out.success = false;
    return out;
  }
  if (kind == ToolKind::Todo) {
    out.response_summary = reply_text(*outcome);
    out.success = true;
    return out;
  }
  // Each text that the tool supplied wins. Otherwise the response falls back to the shortened raw
  // reply, the output to a summary of stdout and the input to the default from the key path.
  if (const auto* result = std::get_if<ToolResult>(&*outcome)) {
    out.response_summary =
        result->response_summary ? as_read_back(*result->response_summary) : raw_summary(outcome);
    if (result->input_summary) out.input_summary = as_read_back(*result->input_summary);
    out.output_summary = result->output_summary ? as_read_back(*result->output_summary)
                                                : tool.output_summary(as_read_back(result->stdout_text));
    out.success = result->success;
    return out;
  }
  const std::string& text = std::get<std::string>(*outcome);
  out.response_summary = raw_summary(outcome);
  // A string may itself be JSON with summary members. Plain prose does not parse, so its summary
  // remains the shortened text set above.
  auto cleaned = base::json::parse(strip_terminal_escapes(text));
  if (cleaned && cleaned->is_object()) {
    if (auto s = string_member(*cleaned, "response_summary")) out.response_summary = std::string(*s);
    // A view into the parsed value, not a copy, so it may be used only while that value lives.
    const std::optional<std::string_view> stdout_text = string_member(*cleaned, "stdout");
    if (auto s = string_member(*cleaned, "input_summary")) out.input_summary = std::string(*s);
    if (auto s = string_member(*cleaned, "output_summary")) {
      out.output_summary = std::string(*s);
    } else if (stdout_text) {
      out.output_summary = tool.output_summary(*stdout_text);
    }
  }
  // Success is read from the text as it came, not from the stripped copy. A boolean success member
  // decides first, then whether stderr is empty, and anything else counts as success. So
  // {"success":true,"stderr":"warn"} succeeds, {"stderr":"warn"} fails, and a plain sentence
  // succeeds.
  auto raw = base::json::parse(text);
  if (!raw) {
    out.success = true;
  } else if (!raw->is_object()) {
    out.success = true;
  } else if (auto ok = raw->find("success"); ok != raw->end() && ok->is_boolean()) {
    out.success = ok->get<bool>();
  } else if (auto err = string_member(*raw, "stderr")) {
    out.success = err->empty();
  } else {
    out.success = true;
  }
  return out;
}

// The gateway is held by shared pointer, so copies of the executor use the same one and it lives
// as long as the last of them.
llm::agents::ToolExecutor make_tool_executor(std::string session_id, PendingSlot slot,
                                             GatewayOptions options) {
  auto gateway = std::make_shared<const Gateway>(std::move(session_id), std::move(slot), std::move(options));
  return std::make_shared<const std::function<base::Result<ToolReply>(const llm::agents::ToolCallRequest&)>>(
      [gateway](const llm::agents::ToolCallRequest& request) { return gateway->call(request); });
}

}  // namespace libdrov::session
