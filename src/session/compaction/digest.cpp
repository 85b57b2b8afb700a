/*
 * Turns stored chat messages into plain text in two shapes: numbered event lines and a
 * bracket-numbered transcript. For event lines each message first becomes an Event, or nothing
 * when it is a system message or a blank user text, and the Event is then laid out as one entry
 * with its thinking and calls below it. Tool results shrink on that path to a short status digest,
 * which can also be asked for on its own. The transcript skips the Event step and writes message
 * contents directly. Secret masking is applied on each path, and no state is kept between calls.
 */
#include "session/compaction/digest.h"

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/text/redact_secrets.h"
#include "base/text/truncate.h"
#include "base/unicode.h"

namespace libdrov::session::compaction {
namespace {

using base::unicode::trim;
using llm::models::OpenAiRole;

constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kBlockOpen = "<agent_tool_calls_json>";
constexpr std::string_view kBlockClose = "</agent_tool_calls_json>";
constexpr std::size_t kTextCut = 800;
constexpr std::size_t kDigestCut = 600;
constexpr std::size_t kSideCut = 400;

struct EventCall {
  std::string name;
  std::string arguments;
};

enum class EventKind { User, Assistant, ToolResult };

struct Event {
  EventKind kind = EventKind::User;
  std::string text;  // the trimmed text, or the digest
  std::vector<EventCall> calls;
  // Borrowed from the message the event was made from, so an Event must not outlive that message.
  // The render loop keeps to this by using each event before it moves on.
  const std::optional<std::string>* reasoning = nullptr;
};

using base::json::member;
using base::json::string_member;

// The limit covers the text, not the mark: the ellipsis takes 3 bytes in UTF-8, so a limit of 600
// can give 603 bytes. Text that fits comes back without a mark.
std::string cut_with_mark(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::string out(cut_with_ellipsis(text, max_bytes));
  out += kEllipsis;
  return out;
}

// Calls written into the text as a block, read when the message carries no calls of its own.
// Only a block whose closing tag follows its opening tag counts.
void read_embedded_block(std::string_view content, Event& event) {
  const std::size_t open = content.find(kBlockOpen);
  const std::size_t close = content.find(kBlockClose);
  // Both searches start at the beginning of the text, so a closing tag ahead of the block leaves
  // the whole content as plain text. The last test also keeps the length computed below from
  // wrapping around, since sizes are unsigned.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + kBlockOpen.size()) {
    event.text = std::string(trim(content));
    return;
  }
  // Only what stands before the block becomes the text. It is set before the JSON is read, so a
  // block that does not parse still leaves the text and simply yields no calls.
  event.text = std::string(trim(base::unicode::trim_end(content.substr(0, open))));
  const std::string_view inner =
      trim(content.substr(open + kBlockOpen.size(), close - open - kBlockOpen.size()));
  auto parsed = base::json::parse(inner);
  if (!parsed || !parsed->is_array()) return;
  for (const nlohmann::json& element : *parsed) {
    if (!element.is_object()) continue;
    const auto name = string_member(element, "name");
    if (!name || name->empty()) continue;
    std::string arguments;
    if (const nlohmann::json* args = member(element, "arguments"); args != nullptr) {
      // A string is taken as it stands, because writing it as JSON would add quotes and escapes
      // around arguments that are already text. Other values are written out, and a missing member
      // leaves the arguments empty.
      arguments = args->is_string() ? args->get<std::string>() : base::json::write(*args);
    }
    event.calls.push_back({std::string(*name), std::move(arguments)});
  }
}

std::optional<Event> event_of(const OpenAiMessage& message, std::size_t digest_max_bytes) {
  Event event;
  event.reasoning = &message.reasoning_content;
  switch (message.role) {
    case OpenAiRole::System: return std::nullopt;
    case OpenAiRole::User:
      event.kind = EventKind::User;
      event.text = std::string(trim(message.content));
      if (event.text.empty()) return std::nullopt;
      return event;
    case OpenAiRole::Assistant:
      event.kind = EventKind::Assistant;
      // The presence of the call list decides, not its length: a list that is present but empty
      // still keeps the text from being searched for a block.
      if (message.tool_calls) {
        event.text = std::string(trim(message.content));
        for (const auto& call : *message.tool_calls) {
          event.calls.push_back({call.name, base::json::write(call.arguments)});
        }
      } else {
        read_embedded_block(message.content, event);
      }
      return event;
    case OpenAiRole::Tool:
      event.kind = EventKind::ToolResult;
      event.text = tool_result_digest(message.content, digest_max_bytes);
      return event;
  }
  return std::nullopt;
}

std::string event_line(std::size_t number, const Event& event) {
  std::string line = std::to_string(number);
  switch (event.kind) {
    case EventKind::User:
      line += ". USER: ";
      line += cut_with_ellipsis(event.text, kTextCut);
      break;
    case EventKind::Assistant:
      line += ". ASSISTANT: ";
      line += cut_with_ellipsis(event.text, kTextCut);
      break;
    case EventKind::ToolResult:
      line += ". TOOL_RESULT: ";
      // A second bound on top of the caller's: with a digest limit of 1000, the event line still
      // shows at most 600 bytes, and this cut adds no mark.
      line += cut_with_ellipsis(trim(event.text), kDigestCut);
      break;
  }
  // Presence is enough here, so reasoning that is blank still gives a THINKING line with nothing
  // after it.
  if (event.reasoning != nullptr && event.reasoning->has_value()) {
    line += "\n   THINKING: ";
    line += cut_with_ellipsis(trim(**event.reasoning), kSideCut);
  }
  for (const EventCall& call : event.calls) {
    line += "\n   TOOL_CALL: ";
    line += call.name;
    line += ' ';
    line += cut_with_ellipsis(trim(call.arguments), kSideCut);
  }
  return base::text::redact_secrets(std::move(line));
}

}  // namespace

std::string_view cut_with_ellipsis(std::string_view text, std::size_t budget) {
  return base::text::prefix_within_bytes(text, budget);
}

// Reads the stored JSON defensively, with a fallback for each member. For example, tool_name
// "core_bash", success true and stdout "hello" with no summary give "core_bash ok - stdout=5B
// stderr=0B".
std::string tool_result_digest(std::string_view content, std::size_t max_bytes) {
  auto parsed = base::json::parse(content);
  std::string digest;
  if (!parsed || !parsed->is_object()) {
    digest = "unknown fail";
  } else {
    const nlohmann::json& result = *parsed;
    digest = std::string(string_member(result, "tool_name").value_or("unknown"));
    if (const auto key_path = string_member(result, "key_path"); key_path && !key_path->empty()) {
      digest += ' ';
      digest += *key_path;
    }
    const nlohmann::json* success = member(result, "success");
    // Only a boolean true counts as ok. A missing member, or the string "true", reads as fail.
    digest += (success != nullptr && success->is_boolean() && success->get<bool>()) ? " ok" : " fail";
    std::string detail;
    // A summary that is present wins over the byte counts even when it is empty, and an empty one
    // leaves the digest without a detail part.
    if (const auto summary = string_member(result, "response_summary")) {
      detail = std::string(*summary);
    } else {
      const std::size_t out_bytes = string_member(result, "stdout").value_or("").size();
      const std::size_t err_bytes = string_member(result, "stderr").value_or("").size();
      if (out_bytes > 0 || err_bytes > 0) {
        detail = "stdout=" + std::to_string(out_bytes) + "B stderr=" + std::to_string(err_bytes) + "B";
      }
    }
    if (!detail.empty()) {
      digest += " - ";
      digest += detail;
    }
  }
  // Masking comes before the cut, so the masker sees whole values and not the remains of one that
  // the limit split.
  return cut_with_mark(base::text::redact_secrets(std::move(digest)), max_bytes);
}

std::string render_event_lines(std::span<const OpenAiMessage> messages, std::size_t digest_max_bytes) {
  std::string out;
  std::size_t number = 0;
  for (const OpenAiMessage& message : messages) {
    const auto event = event_of(message, digest_max_bytes);
    if (!event) continue;
    // The counter moves only for messages that gave an event, so it also tells whether a separator
    // is due. A system, a user and an assistant message in that order are numbered none, 1 and 2.
    if (number > 0) out += '\n';
    out += event_line(++number, *event);
  }
  return out;
}

// Every message gets a number here, system messages and blank ones included, so these numbers do
// not match those of the event lines.
std::string render_digest_lines(std::span<const OpenAiMessage> messages) {
  std::string out;
  std::size_t number = 0;
  for (const OpenAiMessage& message : messages) {
    if (number > 0) out += "\n\n";
    out += '[' + std::to_string(++number) + "] ";
    out += llm::models::role_name(message.role);
    out += '\n';
    out += trim(message.content);
    if (message.reasoning_content) {
      const std::string_view reasoning = trim(*message.reasoning_content);
      if (!reasoning.empty()) {
        out += "\n\n<thinking>\n";
        out += reasoning;
        out += "\n</thinking>";
      }
    }
  }
  return cut_with_mark(base::text::redact_secrets(std::move(out)), kDigestTranscriptLimit);
}

}  // namespace libdrov::session::compaction
