// The second half of the tool gateway: marks the call as running, announces it (ToolStart),
// prepares its arguments, decides from the approval mode, the tool kind and the shell and browser
// command policies whether the user must confirm it, asks through the session's one
// pending-confirmation slot and waits for the decision text ("1" once, "2" for the session, "3"
// cancel, anything else deny). It never runs the tool: it says what to run or what to answer.
// Waiting is cancellable through the call's stop token; no lock is held while waiting.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/runtime/fifo_mutex.h"
#include "base/runtime/oneshot.h"
#include "base/url/url.h"
#include "config/app_config.h"
#include "llm/tools/tool.h"
#include "session/modes.h"

namespace libdrov::session {

inline constexpr std::string_view kSkillsRefusalText = "Tool execution denied by active skills.";
inline constexpr std::string_view kDeniedText = "Execution denied by the user.";
inline constexpr std::string_view kCancelledText =
    "Execution cancelled by the user. Please choose a different approach.";
inline constexpr std::string_view kChannelClosedText = "Confirmation channel closed. Execution cancelled.";
inline constexpr std::string_view kSendConfirmationFailed = "Failed to send confirmation";

struct PendingConfirmation {
  std::string request_id;
  base::runtime::OneShotSender<std::string> sender;
};

// One per JavaScript Session object, shared with the gateway of each of its turns.
struct PendingConfirmationSlot {
  base::runtime::FifoMutex mutex;
  std::optional<PendingConfirmation> pending;  // guarded by mutex
  bool closed = false;                         // guarded by mutex; nothing can answer any more
};
using PendingSlot = std::shared_ptr<PendingConfirmationSlot>;

// Delivers a decision to the pending request with this id and logs "confirm_tool_called". An
// empty slot or another pending id delivers nothing, leaves the slot as it is and logs
// "confirm_tool_ignored". Fails with "Failed to send confirmation" when the waiting call is gone.
base::Result<void> deliver_confirmation(PendingConfirmationSlot& slot, std::string_view session_id,
                                        std::string_view request_id, std::string decision);

// Takes a pending request out of the slot, which ends its wait as a closed channel.
void drop_pending_confirmation(PendingConfirmationSlot& slot);
// As drop_pending_confirmation, for a slot whose Session object is gone: a request made later
// finds the channel closed at once instead of waiting for an answer that cannot come.
void close_confirmation_slot(PendingConfirmationSlot& slot);

// Object arguments get "session_id" (and "confirmed": true when asked) and are written back
// compactly; any other text is returned unchanged.
std::string inject_session_args(std::string_view args, std::string_view session_id, bool confirmed);
std::string mark_args_confirmed(std::string_view args);
// Object arguments lose a "confirmed" member the model wrote; other texts are unchanged.
std::string strip_confirmed(std::string_view args);

// The URL's host, ASCII lower-cased; none when it has no host or an empty one.
std::optional<std::string> browser_allow_host(const base::url::AbsoluteUrl& url);

// Why a shell line asks: the confirm-listed command words of every command of the line (base
// names, first-seen order), a line that hands text to another interpreter (sh -c, bash -c,
// eval), a line that cannot be parsed, or a command word written as an expansion or a pattern
// ("$x", $(echo rm), r[m]), which could be any command.
struct ShellConfirmation {
  std::vector<std::string> listed;
  bool interpreted = false;
  bool unparsable = false;
  bool expanded = false;
  bool needs() const { return !listed.empty() || interpreted || unparsable || expanded; }
  friend bool operator==(const ShellConfirmation&, const ShellConfirmation&) = default;
};
ShellConfirmation shell_confirmation(std::span<const std::string> need_confirm_commands,
                                     std::string_view command);

struct BrowserPolicy {
  bool safe = false;               // the action is a listed read-only action
  std::optional<std::string> key;  // "browser:{action}@{host}" for a confirm-listed action
  friend bool operator==(const BrowserPolicy&, const BrowserPolicy&) = default;
};
// `config` none: no action is safe and only "evaluate" is confirm-listed.
BrowserPolicy browser_policy(std::string_view prepared_args, const config::AppConfig* config);

struct ConfirmCall {
  const llm::tools::Tool& tool;
  std::string_view session_id;
  std::string_view call_name;
  std::string_view arguments;  // as the model wrote them
  std::string_view key_path;
  std::string_view logged_key_path;  // as the records show it (event_log.h)
  std::string_view args_summary;
  std::uint64_t start_ms = 0;
  ApprovalMode approval_mode = ApprovalMode::Agent;
  llm::tools::ToolKind kind = llm::tools::ToolKind::Other;
  PendingSlot slot;
  const config::AppConfig* config = nullptr;  // none when it failed to load
  std::stop_token stop;
};

struct ConfirmOutcome {
  enum class Action { Run, Refuse, Abandon };
  ToolActivity activity = ToolActivity::Explored;
  Action action = Action::Run;
  // Run: the arguments to run with. Refuse: the refusal's ToolOutput JSON. Abandon: empty (the
  // stop token fired while waiting).
  std::string text;
};

ConfirmOutcome confirm_tool_call(const ConfirmCall& call);

// The ToolOutput JSON of a refusal: command "tool call {name} {args}", empty stdout.
std::string refusal_text(std::string_view call_name, std::string_view arguments, std::string_view stderr_text,
                         std::optional<std::string> response_summary, bool executed);

}  // namespace libdrov::session
