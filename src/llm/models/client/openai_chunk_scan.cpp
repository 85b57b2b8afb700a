#include "llm/models/client/openai_chunk_scan.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "llm/models/client/json_scan.h"

namespace libdrov::llm::models::client {

namespace {

constexpr std::array<std::string_view, 5> kFinishReasons = {"stop", "length", "tool_calls", "content_filter",
                                                            "function_call"};

// Whether an object's reading saw the member of `slot`.
constexpr bool has(std::uint32_t seen, int slot) { return ((seen >> slot) & 1U) != 0; }

// `text` into `to`, in the room of the string it holds, if any.
void assign_in_room(std::optional<std::string>& to, std::string_view text) {
  if (to) {
    to->assign(text);
  } else {
    to.emplace(text);
  }
}

bool read_delta(JsonScanner& s, ChatChunkDelta& delta) {
  enum Slot : int { kContent, kRole, kRefusal, kFunctionCall, kToolCalls };
  std::uint32_t seen = 0;
  const bool read = s.object(
      [&](std::string_view key, int& slot) {
        if (key == "content") return slot = kContent, s.nullable_string(delta.content);
        if (key == "role") return slot = kRole, s.nullable_string(delta.role);
        if (key == "refusal") return slot = kRefusal, s.nullable_string(delta.refusal);
        if (key == "function_call") return slot = kFunctionCall, s.null();
        if (key == "tool_calls") return slot = kToolCalls, s.null();
        return false;
      },
      seen);
  if (!read) return false;
  if (!has(seen, kContent)) delta.content.reset();
  if (!has(seen, kRole)) delta.role.reset();
  if (!has(seen, kRefusal)) delta.refusal.reset();
  // The quick reading takes none of these but as null.
  delta.reasoning_content.reset();
  delta.function_call.reset();
  delta.tool_calls.reset();
  return true;
}

bool read_finish_reason(JsonScanner& s, std::optional<std::string>& out) {
  if (s.null()) return out.reset(), true;
  std::string name;
  if (!s.string(name)) return false;
  for (std::string_view known : kFinishReasons) {
    if (name == known) {
      out = std::move(name);
      return true;
    }
  }
  return false;
}

bool read_choice(JsonScanner& s, ChatChunkChoice& choice) {
  enum Slot : int { kIndex, kDelta, kFinishReason, kLogprobs };
  std::uint32_t seen = 0;
  const bool read = s.object(
      [&](std::string_view key, int& slot) {
        if (key == "index") {
          slot = kIndex;
          std::uint64_t n = 0;
          if (!s.count(std::numeric_limits<std::uint32_t>::max(), n)) return false;
          choice.index = static_cast<std::uint32_t>(n);
          return true;
        }
        if (key == "delta") return slot = kDelta, read_delta(s, choice.delta);
        if (key == "finish_reason") return slot = kFinishReason, read_finish_reason(s, choice.finish_reason);
        if (key == "logprobs") return slot = kLogprobs, s.null();
        return false;
      },
      seen);
  if (!read) return false;
  if (!has(seen, kIndex)) choice.index = 0;
  if (!has(seen, kDelta)) choice.delta = ChatChunkDelta{};
  if (!has(seen, kFinishReason)) choice.finish_reason.reset();
  choice.logprobs.reset();
  return true;
}

// The choices are read into those of the chunk's last reading, so their strings keep their room;
// a choice past the last one read goes.
bool read_choices(JsonScanner& s, std::vector<ChatChunkChoice>& choices) {
  if (!s.take('[')) return false;
  std::size_t count = 0;
  bool closed = s.take(']');
  while (!closed) {
    if (count == choices.size()) choices.emplace_back();
    if (!read_choice(s, choices[count++])) return false;
    if (!s.more(']', closed) && !closed) return false;
  }
  choices.resize(count);
  return true;
}

}  // namespace

std::optional<ChatChunk> scan_plain_chunk(std::string_view text) {
  ChatChunk chunk;
  if (!scan_plain_chunk(text, chunk)) return std::nullopt;
  return chunk;
}

bool scan_plain_chunk(std::string_view text, ChatChunk& chunk) {
  enum Slot : int { kChoices, kId, kModel, kObject, kServiceTier, kSystemFingerprint, kUsage, kCreated };
  JsonScanner s(text);
  std::uint32_t seen = 0;
  const bool read = s.object(
      [&](std::string_view key, int& slot) {
        if (key == "choices") return slot = kChoices, read_choices(s, chunk.choices);
        if (key == "id") return slot = kId, s.nullable_string(chunk.id);
        if (key == "model") return slot = kModel, s.nullable_string(chunk.model);
        if (key == "object") return slot = kObject, s.nullable_string(chunk.object);
        if (key == "service_tier") return slot = kServiceTier, s.nullable_string(chunk.service_tier);
        if (key == "system_fingerprint")
          return slot = kSystemFingerprint, s.nullable_string(chunk.system_fingerprint);
        if (key == "usage") return slot = kUsage, s.null();
        if (key == "created") {
          slot = kCreated;
          if (s.null()) return chunk.created.reset(), true;
          std::uint64_t n = 0;
          if (!s.count(std::numeric_limits<std::uint64_t>::max(), n)) return false;
          chunk.created = n;
          return true;
        }
        return false;
      },
      seen);
  const auto absent = [&](Slot slot) { return !has(seen, slot); };
  if (!read || absent(kChoices) || !s.at_end()) return false;
  // The members the record leaves out have no value; those it holds were read into the room of
  // the chunk's last reading.
  if (absent(kId)) chunk.id.reset();
  if (absent(kModel)) chunk.model.reset();
  if (absent(kObject)) chunk.object.reset();
  if (absent(kServiceTier)) chunk.service_tier.reset();
  if (absent(kSystemFingerprint)) chunk.system_fingerprint.reset();
  if (absent(kCreated)) chunk.created.reset();
  // A chunk without usage carries five zeros, as one read in full does.
  chunk.usage = NormalizedUsage{};
  return true;
}

bool ChunkSkeleton::read(std::string_view text, ChatChunk& chunk) const {
  if (!kept_ || text.size() < head_.size() + tail_.size() || !text.starts_with(head_) ||
      !text.ends_with(tail_))
    return false;
  // The tail starts with the closing quote, where a plain run ends; the run is read in blocks of
  // the whole text, which goes on past a short text.
  const std::size_t end = text.size() - tail_.size();
  if (JsonScanner::plain_run_end(text, head_.size()) != end) return false;
  const std::string_view content = text.substr(head_.size(), end - head_.size());
  // The members a quick reading sets, each into the room the chunk's strings already have: a
  // whole copy would cost about what the scan does.
  const auto set = [](std::optional<std::string>& to, const std::optional<std::string>& from) {
    if (from) {
      assign_in_room(to, *from);
    } else {
      to.reset();
    }
  };
  set(chunk.id, chunk_.id);
  set(chunk.object, chunk_.object);
  chunk.created = chunk_.created;
  set(chunk.model, chunk_.model);
  set(chunk.service_tier, chunk_.service_tier);
  set(chunk.system_fingerprint, chunk_.system_fingerprint);
  if (chunk.choices.size() != 1) chunk.choices.resize(1);
  ChatChunkChoice& choice = chunk.choices.front();
  const ChatChunkChoice& kept = chunk_.choices.front();
  choice.index = kept.index;
  set(choice.delta.role, kept.delta.role);
  assign_in_room(choice.delta.content, content);
  set(choice.delta.refusal, kept.delta.refusal);
  choice.delta.reasoning_content.reset();
  choice.delta.function_call.reset();
  choice.delta.tool_calls.reset();
  set(choice.finish_reason, kept.finish_reason);
  choice.logprobs.reset();
  chunk.usage = chunk_.usage;
  return true;
}

void ChunkSkeleton::keep(std::string_view text, const ChatChunk& chunk) {
  kept_ = false;
  if (chunk.choices.size() != 1 || !chunk.choices.front().delta.content) return;
  // In a chunk the quick reading took, the key "content" is a delta's, and a string cannot hold
  // these bytes unescaped: their first occurrence is the member's key and the string's quote.
  constexpr std::string_view kKey = "\"content\":\"";
  const std::size_t key = text.find(kKey);
  if (key == std::string_view::npos) return;
  const std::size_t start = key + kKey.size();
  const std::string& content = *chunk.choices.front().delta.content;
  // Plain text written as it is up to a quote is the whole string.
  const std::size_t end = start + content.size();
  if (JsonScanner::plain_run_end(text, start) != end || end == text.size() || text[end] != '"' ||
      text.compare(start, content.size(), content) != 0) {
    return;
  }
  head_.assign(text.substr(0, start));
  tail_.assign(text.substr(end));
  chunk_ = chunk;
  kept_ = true;
}

}  // namespace libdrov::llm::models::client
