/*
 * Decides for a tool call whether it runs, is refused or is abandoned, and waits for the user's
 * answer where one is needed. confirm_tool_call announces the call, removes any confirmation the
 * model wrote itself, and derives allow keys from the shell line, the browser action or the key
 * path. It then checks the active skills and the answers remembered for the session before it
 * asks. A question is a pending request in a slot, holding the sending end of a one-shot channel.
 * deliver_confirmation answers it, while dropping it or closing the slot withdraws it. The slot's
 * mutex guards both the request and the closed flag.
 */
#include "session/confirmation.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/text/redact_secrets.h"
#include "base/unicode.h"
#include "llm/tools/builtin/bash_command_split.h"
#include "llm/tools/builtin/tool_args.h"
#include "llm/tools/tool_result.h"
#include "session/core_event.h"
#include "session/event_log.h"
#include "session/events.h"
#include "session/manager.h"

namespace libdrov::session {
namespace {

using base::json::string_member;
using llm::tools::ToolKind;
namespace builtin = llm::tools::builtin;

// Kinds that ask in read-only mode: Edit, Delete, Move, Execute, Fetch, Browser, Mcp, Other.
constexpr std::uint32_t kReadOnlyAskMask = 0x19AE;

// The numeric value of the kind is the bit index, so reordering ToolKind changes which kinds ask,
// and values must stay below 32. Bit 0 of the mask is clear and bit 1 is set, so kind 0 does not
// ask and kind 1 does.
bool asks_in_read_only(ToolKind kind) { return (kReadOnlyAskMask >> static_cast<unsigned>(kind)) & 1u; }

// Read as the tools read their arguments (fence stripped, repaired, closed), so that what is
// checked here is what the tool would run, and a "confirmed" the model wrote in text that only
// the repair can read is found and removed too.
std::optional<nlohmann::json> parse_object(std::string_view args) {
  auto parsed = builtin::read_tool_args_json(args);
  // An array or a bare value counts as unreadable as well. The functions that rewrite arguments
  // then hand the original text back unchanged.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::string request_id_now() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One engine per thread, seeded on first use, so ids can be made on several threads without a
  // lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix.push_back(kAlphabet[pick(engine)]);
  return fmt::format("req_{}_{}", unix_time_ms(), base::unicode::to_ascii_lower(suffix));
}

bool is_shell_name(std::string_view name) {
  return name == "bash" || name == "sh" || name == "zsh" || name == "dash" || name == "ksh";
}

// Words after which the next word is still run as a command.
bool is_command_prefix(std::string_view name) {
  static constexpr std::array<std::string_view, 24> kPrefixes = {
      "sudo",    "doas",  "env",  "command", "nice",   "ionice",  "nohup", "time",
      "timeout", "xargs", "exec", "setsid",  "stdbuf", "builtin", "find",  "!",
      "{",       "if",    "then", "else",    "elif",   "do",      "while", "until"};
  return std::find(kPrefixes.begin(), kPrefixes.end(), name) != kPrefixes.end();
}

// "A=1" is an assignment, "=x" is not because the name is empty, and "--opt=x" is not because it
// is an option.
bool is_assignment_word(std::string_view word) {
  const std::size_t eq = word.find('=');
  return eq != std::string_view::npos && eq > 0 && word[0] != '-';
}

// Whether a simple command hands text to a shell (sh -c ...) or to eval. A word counts when it
// stands where a command word can: first, after assignments only, or after a wrapper.
bool hands_text_to_interpreter(const builtin::ShellCommand& command) {
  const auto& w = command.words;
  // Tracks whether the current word can still be a command. In "A=1 sudo bash -lc x" the
  // assignment keeps this true, sudo sets the wrapped flag, and bash is then checked and matches
  // through -lc. In "echo bash -c x" echo clears it, so bash is just an argument.
  bool only_assignments = true;
  bool wrapped = false;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const std::string name = builtin::command_base_name(w[k]);
    if (only_assignments || wrapped) {
      if (name == "eval") return true;
      if (is_shell_name(name)) {
        // Looks only at the options directly after the shell name, up to the first other word or
        // "--". Short options may be bundled, so "-lc" counts, while long ones such as "--norc"
        // are passed over although they contain a c.
        for (std::size_t j = k + 1; j < w.size() && w[j].starts_with('-') && w[j] != "--"; ++j) {
          if (w[j].size() > 1 && w[j][1] != '-' && w[j].find('c') != std::string::npos) return true;
        }
      }
    }
    // Stays set for the rest of the command, since a wrapper may take options of its own first, as
    // in "sudo -u root sh -c x". Later plain arguments can match too, which leans towards asking.
    if (is_command_prefix(name)) wrapped = true;
    if (!is_assignment_word(w[k])) only_assignments = false;
  }
  return false;
}

// The prefix keeps word keys apart from line keys: allowing the word rm gives "cmd:rm", which can
// never equal the key of a line that reads just "rm".
std::string allow_key_for_word(std::string_view name) { return fmt::format("cmd:{}", name); }

// The line exactly as written. The key path will not do: it shows a long line by its head and
// tail and joins its blanks, so other lines would share it.
std::string allow_key_for_line(std::string_view line) { return fmt::format("line:{}", line); }

}  // namespace

// Builds the result the model receives in place of the tool's own output, in the same serialised
// shape. If serialising fails, the text is empty.
std::string refusal_text(std::string_view call_name, std::string_view arguments, std::string_view stderr_text,
                         std::optional<std::string> response_summary, bool executed) {
  llm::tools::ToolOutput output;
  output.command = fmt::format("tool call {} {}", call_name, arguments);
  output.stderr_text = std::string(stderr_text);
  output.requires_confirmation = false;
  output.executed = executed;
  output.response_summary = std::move(response_summary);
  auto text = output.serialize();
  return text ? std::move(*text) : std::string();
}

// Hands the user's decision to the call that waits for it. The id must match the pending request,
// so an answer to an older question cannot settle a newer one; in that case the pending request
// stays in place.
base::Result<void> deliver_confirmation(PendingConfirmationSlot& slot, std::string_view session_id,
                                        std::string_view request_id, std::string decision) {
  std::optional<PendingConfirmation> taken;
  std::string pending_id;
  {
    auto guard = slot.mutex.lock();
    if (slot.pending && slot.pending->request_id == request_id) {
      taken = std::move(slot.pending);
      // Moving out of an optional leaves it engaged with a moved-from value, so without this reset
      // the slot would still seem to hold a request.
      slot.pending.reset();
    } else if (slot.pending) {
      pending_id = slot.pending->request_id;
    }
  }
  if (!taken) {
    if (pending_id.empty()) {
      log_session_event(session_id, "confirm_tool_ignored", {{"reason", "no_active_request"}});
    } else {
      log_session_event(session_id, "confirm_tool_ignored",
                        {{"reason", "request_id_mismatch"},
                         {"request_id", std::string(request_id)},
                         {"pending_request_id", pending_id}});
    }
    // A late or mismatched answer is logged but reported as success; only a send that fails on a
    // matched request is an error.
    return {};
  }
  // Sent after the lock is released, so the waiting call, which may take the same mutex when it
  // wakes, is not held up by this one.
  const bool sent = taken->sender.send(decision);
  log_session_event(session_id, "confirm_tool_called",
                    {{"decision", decision}, {"request_id", std::string(request_id)}});
  if (!sent) return base::fail(std::string(kSendConfirmationFailed));
  return {};
}

void drop_pending_confirmation(PendingConfirmationSlot& slot) {
  // Declared outside the locked block so that the sender is destroyed only after the mutex is
  // free. Its destruction closes the channel and wakes the waiting call.
  std::optional<PendingConfirmation> taken;
  {
    auto guard = slot.mutex.lock();
    taken = std::move(slot.pending);
    slot.pending.reset();
  }
}

void close_confirmation_slot(PendingConfirmationSlot& slot) {
  std::optional<PendingConfirmation> taken;
  {
    auto guard = slot.mutex.lock();
    taken = std::move(slot.pending);
    slot.pending.reset();
    // Set under the same lock that takes the request. A call that is about to ask has either
    // stored its request already, and loses it here, or sees the flag and does not ask.
    slot.closed = true;
  }
}

std::string inject_session_args(std::string_view args, std::string_view session_id, bool confirmed) {
  auto object = parse_object(args);
  if (!object) return std::string(args);
  (*object)["session_id"] = std::string(session_id);
  // A false argument does not clear a "confirmed" that is already there, so strip_confirmed has to
  // run first.
  if (confirmed) (*object)["confirmed"] = true;
  return base::json::write(*object);
}

std::string mark_args_confirmed(std::string_view args) {
  auto object = parse_object(args);
  if (!object) return std::string(args);
  (*object)["confirmed"] = true;
  return base::json::write(*object);
}

std::string strip_confirmed(std::string_view args) {
  auto object = parse_object(args);
  // Without the member the text is returned byte for byte and not rewritten. Only the top level of
  // the object is examined.
  if (!object || !object->contains("confirmed")) return std::string(args);
  object->erase("confirmed");
  return base::json::write(*object);
}

std::optional<std::string> browser_allow_host(const base::url::AbsoluteUrl& url) {
  if (!url.host || url.host->empty()) return std::nullopt;
  // Lowercased so that "Example.COM" and "example.com" share one allow key.
  return base::unicode::to_ascii_lower(*url.host);
}

// Examines the line in two ways: the scan shows whether its quoting ends and whether text goes to
// an interpreter, and the word list shows which configured commands it names.
ShellConfirmation shell_confirmation(std::span<const std::string> need_confirm_commands,
                                     std::string_view command) {
  ShellConfirmation out;
  const builtin::ShellScan scan = builtin::scan_shell_line(command);
  out.unparsable = scan.unterminated.has_value();
  out.interpreted = std::any_of(scan.commands.begin(), scan.commands.end(), hands_text_to_interpreter);
  for (const builtin::CommandWord& word : builtin::shell_command_words(command)) {
    out.expanded = out.expanded || word.expanded;
    const bool listed = std::any_of(
        need_confirm_commands.begin(), need_confirm_commands.end(), [&](const std::string& entry) {
          // Entries are trimmed and reduced to their base name, so an entry written as a path such
          // as "/bin/rm" matches the word rm. The check for an empty name keeps a blank entry from
          // matching a word that has none.
          return !word.name.empty() && builtin::command_base_name(base::unicode::trim(entry)) == word.name;
        });
    // Each name is kept once, in order of first appearance: "rm a; rm b" lists rm a single time.
    if (listed && std::find(out.listed.begin(), out.listed.end(), word.name) == out.listed.end()) {
      out.listed.push_back(word.name);
    }
  }
  return out;
}

// Returns two independent findings: whether the action is on the safe list, and a key when it must
// be confirmed. Arguments without a readable action give neither.
BrowserPolicy browser_policy(std::string_view prepared_args, const config::AppConfig* config) {
  BrowserPolicy out;
  auto object = parse_object(prepared_args);
  if (!object) return out;
  auto action_text = string_member(*object, "action");
  if (!action_text) return out;
  const std::string action = base::unicode::to_ascii_lower(base::unicode::trim(*action_text));
  if (action.empty()) return out;
  const auto listed = [&](const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return base::unicode::eq_ignore_ascii_case(e, action); });
  };
  out.safe = config != nullptr && listed(config->core_browser.safe_read_only_commands);
  // Without a configuration only "evaluate" has to be confirmed, and no action counts as safe.
  const bool confirm_listed =
      config != nullptr ? listed(config->core_browser.need_confirm_commands) : action == "evaluate";
  if (!confirm_listed) return out;
  std::string host = "*";
  if (auto url_text = string_member(*object, "url")) {
    if (auto url = base::url::parse_absolute_url(*url_text)) {
      if (auto allowed = browser_allow_host(*url)) host = std::move(*allowed);
    }
  }
  out.key = fmt::format("browser:{}@{}", action, host);
  return out;
}

namespace {

// The enabled skills of the session that declare `allowed-tools` (an empty list too) limit its
// tools to the union of their lists, compared case-insensitively; without such a skill, or
// without the live session, nothing is limited.
bool denied_by_active_skills(std::string_view session_id, std::string_view call_name) {
  const auto denied = SessionManager::shared().with_session(session_id, [&](SessionEntry& entry) {
    bool restricted = false;
    std::set<std::string, std::less<>> allowed;
    for (const skills::Skill* skill : skills::list_skills(*entry.skills)) {
      const auto& name = skill->manifest.name;
      const auto& disabled = entry.disabled_skills;
      if (std::find(disabled.begin(), disabled.end(), name) != disabled.end()) continue;
      if (!skill->manifest.allowed_tools) continue;
      // Set before the list is read, so a skill with an empty list still restricts: if it is the
      // only one, every tool is denied. With one skill listing Read and another listing core_bash,
      // both of those pass and core_browser does not.
      restricted = true;
      for (const auto& tool : *skill->manifest.allowed_tools) allowed.insert(base::unicode::to_lower(tool));
    }
    return restricted && !allowed.contains(base::unicode::to_lower(call_name));
  });
  return denied.value_or(false);
}

}  // namespace

// Takes one call from its start event to a final outcome. The order of the checks carries meaning:
// skills come before everything that could let the call run, then the need to ask, then remembered
// answers, and only then the user. It blocks while it waits for the answer.
ConfirmOutcome confirm_tool_call(const ConfirmCall& call) {
  ConfirmOutcome outcome;
  outcome.activity = tool_activity_of(call.tool.operation());
  set_tool_operation(call.session_id, outcome.activity);
  const std::string kind_name(llm::tools::tool_kind_name(call.kind));
  // The arguments may carry keys, and so may a key path taken from a command: the records show
  // them masked. The events keep what the model wrote.
  log_session_event(call.session_id, "tool_executor_op_set",
                    {{"tool_name", std::string(call.call_name)},
                     {"key_path", std::string(call.logged_key_path)},
                     {"tool_operation", std::string(tool_activity_name(outcome.activity))},
                     {"args_summary", base::text::redact_and_truncate(call.arguments, kLoggedSummaryBytes)}});

  // Sent before any decision is made, so a call that is later refused or abandoned has a start
  // event as well.
  CoreEvent start = make_core_event(std::string(call.session_id), CoreEventType::ToolStart, call.start_ms);
  start.tool_operation = std::string(tool_activity_marker(outcome.activity));
  start.tool_name = std::string(call.call_name);
  start.key_path = std::string(call.key_path);
  start.kind = kind_name;
  start.args_summary = std::string(call.args_summary);
  start.input_summary = call.tool.input_summary(call.key_path);
  deliver_core_event(call.session_id, std::move(start), true);

  const bool shell = call.call_name == "core_bash" || call.call_name == "bash";
  const bool browser = call.call_name == "core_browser";
  // The model cannot confirm its own calls: only this gateway sets "confirmed".
  std::string prepared = strip_confirmed(call.arguments);
  // Only the session id is added at this point; the confirmation flag follows in run_with, once
  // the call is cleared.
  if (shell) prepared = inject_session_args(prepared, call.session_id, false);
  if (browser) {
    if (auto object = parse_object(prepared)) {
      (*object)["session_namespace"] = std::string(call.session_id);
      prepared = base::json::write(*object);
    }
  }

  std::vector<std::string> allow_keys;
  bool needs = false;
  bool shell_asks = false;
  if (call.tool.operation() == llm::tools::ToolOperation::Bash) {
    if (auto object = parse_object(prepared)) {
      std::optional<std::string_view> command;
      // The alternative name counts only when "command" is absent altogether. If both are present,
      // "command" is the one checked.
      if (object->contains("command")) {
        command = string_member(*object, "command");
      } else {
        command = string_member(*object, "cmd");
      }
      if (command) {
        // A named empty list makes both arms of the conditional lvalues of one type, so the
        // reference binds to the configured list without copying it.
        static const std::vector<std::string> kNone;
        const auto& lists = call.config != nullptr ? call.config->core_bash.need_confirm_commands : kNone;
        const ShellConfirmation shell_check = shell_confirmation(lists, *command);
        shell_asks = shell_check.needs();
        // One key for each listed word, and all of them must be allowed later. With rm listed, the
        // line "rm x; sh -c y" gives "cmd:rm" here and a line key below, so an answer for the
        // session covers rm elsewhere but the shell part only in this exact line.
        for (const auto& name : shell_check.listed) allow_keys.push_back(allow_key_for_word(name));
        // What such a line runs is not known from its words: an answer covers this line only.
        if (shell_check.interpreted || shell_check.unparsable || shell_check.expanded) {
          allow_keys.push_back(allow_key_for_line(*command));
        }
      }
    }
  }
  BrowserPolicy browser_check;
  if (browser) {
    browser_check = browser_policy(prepared, call.config);
    if (browser_check.key) allow_keys = {*browser_check.key};
  }
  // A browser action that must be confirmed asks in any approval mode, even if it is on the safe
  // list too. Being safe only lifts the question that read-only mode would raise.
  if (browser_check.key) {
    needs = true;
  } else {
    needs = (call.approval_mode == ApprovalMode::ReadOnly && asks_in_read_only(call.kind)) || shell_asks;
    if (browser && browser_check.safe) needs = false;
  }
  // Keeps the key list from being empty. The check for remembered answers uses all_of, which is
  // true for an empty range and would pass as consent nobody gave.
  if (allow_keys.empty()) allow_keys.emplace_back(call.key_path);
  // Comes before the early return for calls that need no question and before remembered answers,
  // so neither can get a tool past the skill limits.
  if (denied_by_active_skills(call.session_id, call.call_name)) {
    outcome.action = ConfirmOutcome::Action::Refuse;
    outcome.text = refusal_text(call.call_name, call.arguments, kSkillsRefusalText, std::nullopt, true);
    return outcome;
  }

  const auto run_with = [&](bool confirmed) {
    outcome.action = ConfirmOutcome::Action::Run;
    // For shell calls the argument makes no difference: they leave with the session id and
    // "confirmed" set even when no question was needed. Other tools carry the flag only after an
    // answer, given now or remembered.
    if (shell) {
      outcome.text = inject_session_args(prepared, call.session_id, true);
    } else {
      outcome.text = confirmed ? mark_args_confirmed(prepared) : prepared;
    }
    return outcome;
  };
  const auto refuse = [&](std::string_view stderr_text, std::optional<std::string> summary, bool executed) {
    outcome.action = ConfirmOutcome::Action::Refuse;
    outcome.text = refusal_text(call.call_name, call.arguments, stderr_text, std::move(summary), executed);
    return outcome;
  };
  const auto remember_allowed = [&] {
    for (const auto& key : allow_keys) set_tool_confirm(call.session_id, call.call_name, key, true);
  };
  // A refusal is recorded for the keys not allowed yet: a word the user allowed for the session
  // stays allowed when a line that also holds it is refused.
  const auto remember_refused = [&] {
    for (const auto& key : allow_keys) refuse_tool_confirm_if_undecided(call.session_id, call.call_name, key);
  };

  if (!needs) return run_with(false);

  // Every key must have a stored yes. If "cmd:rm" is allowed but "cmd:git" is not, a line with
  // both asks again. A stored refusal also leads to a new question, and so does a session that is
  // no longer live, for which the lookup gives no value.
  auto remembered = SessionManager::shared().with_turn_state(call.session_id, [&](const TurnState& turn) {
    return std::all_of(allow_keys.begin(), allow_keys.end(), [&](const std::string& key) {
      const auto it = turn.tool_confirm.find({std::string(call.call_name), key});
      return it != turn.tool_confirm.end() && it->second;
    });
  });
  if (remembered.value_or(false)) return run_with(true);

  log_session_event(call.session_id, "confirm_requested",
                    {{"tool_name", std::string(call.call_name)},
                     {"key_path", std::string(call.logged_key_path)},
                     {"kind", kind_name},
                     {"args_summary", base::text::redact_and_truncate(call.arguments, kLoggedSummaryBytes)}});
  // The sender moves into the slot for whoever answers, and the receiver stays here. If the sender
  // is destroyed unused, the wait ends as closed.
  auto [sender, receiver] = base::runtime::oneshot<std::string>();
  const std::string request_id = request_id_now();
  bool closed = false;
  {
    // The wait for the lock can be stopped as well. In that case nothing has been stored and no
    // question sent, so there is nothing to undo.
    auto guard = call.slot->mutex.lock(call.stop);
    if (!guard) {
      outcome.action = ConfirmOutcome::Action::Abandon;
      return outcome;
    }
    // A request still held here is replaced, which closes its channel.
    closed = call.slot->closed;
    // Stored under the same guard that read the closed flag, so the slot cannot close between the
    // check and the store.
    if (!closed) call.slot->pending = PendingConfirmation{request_id, std::move(sender)};
  }
  // Nothing can answer through a closed slot: the call is refused as a closed channel unasked.
  if (closed) return refuse(kChannelClosedText, std::string("Cancelled"), false);
  CoreEvent ask =
      make_core_event(std::string(call.session_id), CoreEventType::ConfirmationRequested, unix_time_ms());
  ask.confirm = CoreConfirmRequest{request_id, std::string(call.call_name), std::string(call.arguments),
                                   kind_name, std::string(call.key_path)};
  // Published only after the slot holds the request and with the mutex released, so an answer that
  // arrives at once finds a matching id.
  deliver_core_event(call.session_id, std::move(ask), true);

  auto decision = receiver.recv(call.stop);
  if (!decision) {
    switch (decision.error()) {
      case base::runtime::RecvError::Closed:
        // A cancel of the turn withdraws its request too: the call then ends as cancelled.
        if (!call.stop.stop_requested()) return refuse(kChannelClosedText, std::string("Cancelled"), false);
        [[fallthrough]];
      case base::runtime::RecvError::Cancelled:
      case base::runtime::RecvError::TimedOut: {
        // Our request must not outlive the call that waits for it.
        auto guard = call.slot->mutex.lock();
        // The id is compared because the slot may hold another call's request by now, and that one
        // must stay.
        if (call.slot->pending && call.slot->pending->request_id == request_id) call.slot->pending.reset();
        outcome.action = ConfirmOutcome::Action::Abandon;
        return outcome;
      }
    }
  }
  const std::string& text = *decision;
  // "1" allows this call only, and "2" also stores a yes for each of its keys so that later calls
  // with the same keys are not asked. Any other text falls through to a refusal.
  if (text == "1" || text == "2") {
    log_session_event(call.session_id, "confirm_decision",
                      {{"tool_name", std::string(call.call_name)},
                       {"key_path", std::string(call.logged_key_path)},
                       {"decision", text}});
    if (text == "2") {
      remember_allowed();
      log_session_event(
          call.session_id, "confirm_allow_for_session_set",
          {{"tool_name", std::string(call.call_name)}, {"key_path", std::string(call.logged_key_path)}});
    }
    return run_with(true);
  }
  // Runs for "3" and for unknown answers alike; the two differ only in the text and summary the
  // model gets back.
  remember_refused();
  if (text == "3") return refuse(kCancelledText, std::string("Cancelled"), false);
  return refuse(kDeniedText, std::string("Denied"), false);
}

}  // namespace libdrov::session
