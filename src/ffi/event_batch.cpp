#include "ffi/event_batch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "ffi/env_state.h"
#include "session/event_type.h"

namespace libdrov::ffi {
namespace {

// Numbers per event in the number array.
constexpr std::size_t kStride = 20;
enum Slot : std::size_t {
  kType,     // index into the type names
  kPresent,  // one bit per optional key, in key order (kSeqBit ...)
  kProtocol,
  kTsMs,
  kSeqValue,
  kSessionId,  // index of the session id among the batch's strings
  kFirstText,  // index of the event's first optional string
  kSuccessValue,
  kCounters,  // ten token counts, request then session, in key order
  kTokenEstimatedValue = kCounters + 10,
  kInputEstimatedValue,
};
static_assert(kInputEstimatedValue < kStride);

// The builder: strings are taken in key order from the event's first string on; the confirm
// object takes five. A throwing subscriber stops the loop with [index, error], and the caller
// raises the error and goes on after that index.
constexpr std::string_view kBuilderSource = R"js((function (types) {
  'use strict';
  // The keys after the common ones, in key order, from the bits of `m`.
  function addOptional(e, m, o, t, n, str) {
    if (m & 0x1) e.seq = n[o + 4];
    if (m & 0x2) e.text = str(t++);
    if (m & 0x4) e.stage = str(t++);
    if (m & 0x8) e.toolOperation = str(t++);
    if (m & 0x10) e.toolName = str(t++);
    if (m & 0x20) e.keyPath = str(t++);
    if (m & 0x40) e.kind = str(t++);
    if (m & 0x80) e.argsSummary = str(t++);
    if (m & 0x100) e.inputSummary = str(t++);
    if (m & 0x200) e.responseSummary = str(t++);
    if (m & 0x400) e.outputSummary = str(t++);
    if (m & 0x800) e.success = n[o + 7] !== 0;
    if (m & 0x1000) {
      e.confirm = { requestId: str(t), toolName: str(t + 1), arguments: str(t + 2), kind: str(t + 3), keyPath: str(t + 4) };
      t += 5;
    }
    if (m & 0x2000) e.errorMessage = str(t++);
    if (m & 0x4000) e.inputTokens = n[o + 8];
    if (m & 0x8000) e.inputCachedTokens = n[o + 9];
    if (m & 0x10000) e.outputTokens = n[o + 10];
    if (m & 0x20000) e.outputThinkingTokens = n[o + 11];
    if (m & 0x40000) e.cacheCreationInputTokens = n[o + 12];
    if (m & 0x80000) e.tokenEstimated = n[o + 18] !== 0;
    if (m & 0x100000) e.inputEstimated = n[o + 19] !== 0;
    if (m & 0x200000) e.sessionInputTokens = n[o + 13];
    if (m & 0x400000) e.sessionInputCachedTokens = n[o + 14];
    if (m & 0x800000) e.sessionOutputTokens = n[o + 15];
    if (m & 0x1000000) e.sessionOutputThinkingTokens = n[o + 16];
    if (m & 0x2000000) e.sessionCacheCreationInputTokens = n[o + 17];
  }
  return function deliverEvents(callback, count, start, n, s, b) {
    const str = (k) => s.slice(b[k], b[k + 1]);
    // Every event of a batch names the same session as a rule: its id is cut out once.
    let idAt = -1;
    let id;
    for (let i = start; i < count; i++) {
      const o = i * 20;
      const m = n[o + 1];
      const t = n[o + 6];
      if (n[o + 5] !== idAt) {
        idAt = n[o + 5];
        id = str(idAt);
      }
      let e;
      if (m === 0x3) {
        // The keys of a Text event, by far the most frequent kind: the object is made in its final shape.
        e = { protocolVersion: n[o + 2], sessionId: id, tsMs: n[o + 3], eventType: types[n[o]], seq: n[o + 4], text: str(t) };
      } else if (m === 0x3ffc001) {
        // Those of a TokenStats event, in the order addOptional gives them.
        e = {
          protocolVersion: n[o + 2], sessionId: id, tsMs: n[o + 3], eventType: types[n[o]], seq: n[o + 4],
          inputTokens: n[o + 8], inputCachedTokens: n[o + 9], outputTokens: n[o + 10],
          outputThinkingTokens: n[o + 11], cacheCreationInputTokens: n[o + 12],
          tokenEstimated: n[o + 18] !== 0, inputEstimated: n[o + 19] !== 0,
          sessionInputTokens: n[o + 13], sessionInputCachedTokens: n[o + 14], sessionOutputTokens: n[o + 15],
          sessionOutputThinkingTokens: n[o + 16], sessionCacheCreationInputTokens: n[o + 17],
        };
      } else {
        e = { protocolVersion: n[o + 2], sessionId: id, tsMs: n[o + 3], eventType: types[n[o]] };
        addOptional(e, m, o, t, n, str);
      }
      try {
        callback(null, e);
      } catch (error) {
        return [i, error];
      }
    }
    return null;
  };
}))js";

struct Failed {};

void check(napi_status status) {
  if (status != napi_ok) throw Failed{};
}

// A failed step may leave a JavaScript exception behind; the caller falls back instead of throwing.
void clear_pending_exception(napi_env env) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) return;
  napi_value ignored = nullptr;
  napi_get_and_clear_last_exception(env, &ignored);
}

napi_value compile_builder(napi_env env) {
  napi_value source = nullptr;
  check(napi_create_string_utf8(env, kBuilderSource.data(), kBuilderSource.size(), &source));
  napi_value factory = nullptr;
  check(napi_run_script(env, source, &factory));
  // The type names as literals of a script, which the engine interns: a subscriber comparing an
  // event's type with a literal of its own then compares two references, not two texts.
  std::vector<std::string_view> by_value(session::kCoreEventTypes.size());
  for (session::CoreEventType type : session::kCoreEventTypes) {
    const auto at = static_cast<std::size_t>(type);
    const std::string_view name = session::core_event_type_name(type);
    if (at >= by_value.size() || name.find_first_of("\"\\") != std::string_view::npos) throw Failed{};
    by_value[at] = name;
  }
  std::string names = "[";
  for (const std::string_view name : by_value) {
    names += '"';
    names += name;
    names += "\",";
  }
  names.back() = ']';
  napi_value names_source = nullptr;
  check(napi_create_string_utf8(env, names.data(), names.size(), &names_source));
  napi_value types = nullptr;
  check(napi_run_script(env, names_source, &types));
  napi_value undefined = nullptr;
  check(napi_get_undefined(env, &undefined));
  napi_value builder = nullptr;
  check(napi_call_function(env, undefined, factory, 1, &types, &builder));
  return builder;
}

// The environment's builder, compiled on first use; none when it cannot be made.
napi_value builder_of(napi_env env) {
  EnvState* state = env_state(env);
  if (state == nullptr || state->event_builder_failed) return nullptr;
  napi_value builder = nullptr;
  try {
    if (state->event_builder != nullptr) {
      check(napi_get_reference_value(env, state->event_builder, &builder));
      if (builder != nullptr) return builder;
    }
    builder = compile_builder(env);
    check(napi_create_reference(env, builder, 1, &state->event_builder));
    return builder;
  } catch (const Failed&) {
    clear_pending_exception(env);
    state->event_builder_failed = true;
    return nullptr;
  }
}

// Where a batch's numbers are written. Making a number array zeroes its memory, which costs about
// what filling it does, and leaves it to the garbage collector; a stream hands its events over in
// thousands of batches. So the environment keeps one array with room for kMaxHandedEvents events
// and lends it to one delivery at a time; a larger batch, or a delivery while the array is lent
// (a subscriber that makes the binding deliver again), gets an array of its own.
class NumberArray {
 public:
  NumberArray(napi_env env, std::size_t events) {
    EnvState* state = env_state(env);
    if (state != nullptr && !state->event_numbers_in_use && events <= kMaxHandedEvents) {
      if (state->event_numbers == nullptr) {
        fresh(env, kMaxHandedEvents);
        check(napi_create_reference(env, array_, 1, &state->event_numbers));
      } else {
        check(napi_get_reference_value(env, state->event_numbers, &array_));
        napi_typedarray_type type = napi_float64_array;
        std::size_t length = 0;
        void* data = nullptr;
        check(napi_get_typedarray_info(env, array_, &type, &length, &data, nullptr, nullptr));
        data_ = static_cast<double*>(data);
      }
      lent_ = state;
      state->event_numbers_in_use = true;
      return;
    }
    fresh(env, events);
  }
  ~NumberArray() {
    if (lent_ != nullptr) lent_->event_numbers_in_use = false;
  }
  NumberArray(const NumberArray&) = delete;
  NumberArray& operator=(const NumberArray&) = delete;

  napi_value value() const { return array_; }
  double* data() const { return data_; }

 private:
  void fresh(napi_env env, std::size_t events) {
    void* data = nullptr;
    napi_value buffer = nullptr;
    check(napi_create_arraybuffer(env, events * kStride * sizeof(double), &data, &buffer));
    check(napi_create_typedarray(env, napi_float64_array, events * kStride, buffer, 0, &array_));
    data_ = static_cast<double*>(data);
  }

  napi_value array_ = nullptr;
  double* data_ = nullptr;
  EnvState* lent_ = nullptr;
};

// The strings of a batch joined into one JavaScript string, which the builder cuts apart again at
// the recorded bounds: one string made through Node-API per batch rather than one per string.
// The bounds count UTF-16 code units. Nearly every batch is ASCII, where units are bytes: the
// strings are added as they are, and only a batch with other bytes has each string checked for
// valid UTF-8 (else the batch takes the other way) and its bounds recounted.
class Strings {
 public:
  double add(std::string_view text) {
    joined_.append(text);
    bounds_.push_back(static_cast<double>(joined_.size()));
    return static_cast<double>(bounds_.size() - 2);
  }
  std::uint32_t count() const { return static_cast<std::uint32_t>(bounds_.size() - 1); }

  // The joined text and the bounds array (string i is [bounds[i], bounds[i + 1])).
  void make(napi_env env, napi_value& text, napi_value& bounds) {
    if (is_ascii(joined_)) {
      check(napi_create_string_latin1(env, joined_.data(), joined_.size(), &text));
    } else {
      count_units();
      check(napi_create_string_utf8(env, joined_.data(), joined_.size(), &text));
    }
    void* data = nullptr;
    napi_value buffer = nullptr;
    check(napi_create_arraybuffer(env, bounds_.size() * sizeof(double), &data, &buffer));
    std::memcpy(data, bounds_.data(), bounds_.size() * sizeof(double));
    check(napi_create_typedarray(env, napi_float64_array, bounds_.size(), buffer, 0, &bounds));
  }

 private:
  static bool is_ascii(std::string_view text) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ULL) == 0;
  }

  // Every character takes one unit but those beyond U+FFFF, which take two: count the bytes that
  // start a character, and once more those that start a four-byte one.
  static std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      units += static_cast<std::size_t>((byte & 0xC0) != 0x80) + static_cast<std::size_t>(byte >= 0xF0);
    }
    return units;
  }

  // The byte bounds become unit bounds; a string that is not valid UTF-8 fails the batch.
  void count_units() {
    std::size_t from = 0;
    std::size_t units = 0;
    for (std::size_t i = 1; i < bounds_.size(); ++i) {
      const auto to = static_cast<std::size_t>(bounds_[i]);
      const std::string_view text(joined_.data() + from, to - from);
      if (!base::unicode::is_valid_utf8(text)) throw Failed{};
      units += utf16_length(text);
      bounds_[i] = static_cast<double>(units);
      from = to;
    }
  }

  std::string joined_;
  std::vector<double> bounds_{0};
};

void fill_event(const session::CoreEvent& event, double* n, Strings& strings,
                const session::SharedSessionId*& last_id, double& last_id_index) {
  std::uint32_t present = 0;
  std::uint32_t bit = 1;
  auto mark = [&](bool has) {
    if (has) present |= bit;
    bit <<= 1;
  };
  if (last_id == nullptr || *last_id != event.session_id) {
    last_id_index = strings.add(event.session_id.str());
    last_id = &event.session_id;
  }
  n[kType] = static_cast<double>(static_cast<std::size_t>(event.event_type));
  n[kProtocol] = event.protocol_version;
  n[kTsMs] = static_cast<double>(event.ts_ms);
  n[kSessionId] = last_id_index;
  n[kFirstText] = static_cast<double>(strings.count());
  mark(event.seq.has_value());
  if (event.seq) n[kSeqValue] = static_cast<double>(*event.seq);
  for (const std::optional<std::string>* text :
       {&event.text, &event.stage, &event.tool_operation, &event.tool_name, &event.key_path, &event.kind,
        &event.args_summary, &event.input_summary, &event.response_summary, &event.output_summary}) {
    mark(text->has_value());
    if (*text) strings.add(**text);
  }
  mark(event.success.has_value());
  n[kSuccessValue] = event.success.value_or(false) ? 1 : 0;
  mark(event.confirm.has_value());
  if (event.confirm) {
    for (const std::string* text :
         {&event.confirm->request_id, &event.confirm->tool_name, &event.confirm->arguments,
          &event.confirm->kind, &event.confirm->key_path}) {
      strings.add(*text);
    }
  }
  mark(event.error_message.has_value());
  if (event.error_message) strings.add(*event.error_message);
  std::size_t counter = kCounters;
  auto count = [&](const std::optional<std::uint32_t>& value) {
    mark(value.has_value());
    n[counter++] = value.value_or(0);
  };
  count(event.input_tokens);
  count(event.input_cached_tokens);
  count(event.output_tokens);
  count(event.output_thinking_tokens);
  count(event.cache_creation_input_tokens);
  mark(event.token_estimated.has_value());
  n[kTokenEstimatedValue] = event.token_estimated.value_or(false) ? 1 : 0;
  mark(event.input_estimated.has_value());
  n[kInputEstimatedValue] = event.input_estimated.value_or(false) ? 1 : 0;
  count(event.session_input_tokens);
  count(event.session_input_cached_tokens);
  count(event.session_output_tokens);
  count(event.session_output_thinking_tokens);
  count(event.session_cache_creation_input_tokens);
  n[kPresent] = present;
}

// Protocol version 1, a number, and none of the keys that neither Text nor TokenStats events have.
bool has_only_stream_keys(const session::CoreEvent& e) {
  return e.protocol_version == 1 && e.seq && !e.stage && !e.tool_operation && !e.tool_name && !e.key_path &&
         !e.kind && !e.args_summary && !e.input_summary && !e.response_summary && !e.output_summary &&
         !e.success && !e.confirm && !e.error_message;
}

// A Text event with its text and no token key.
bool is_plain_text(const session::CoreEvent& e) {
  if (e.event_type != session::CoreEventType::Text || !e.text || e.token_estimated || e.input_estimated)
    return false;
  for (const std::optional<std::uint32_t>* count : session::token_counts(e)) {
    if (count->has_value()) return false;
  }
  return has_only_stream_keys(e);
}

// A TokenStats event with every token key and no text.
bool is_plain_token_stats(const session::CoreEvent& e) {
  if (e.event_type != session::CoreEventType::TokenStats || e.text || !e.token_estimated ||
      !e.input_estimated) {
    return false;
  }
  for (const std::optional<std::uint32_t>* count : session::token_counts(e)) {
    if (!count->has_value()) return false;
  }
  return has_only_stream_keys(e);
}

// A compact entry: the keys of a plain Text or TokenStats event.
void fill_compact(const EventBatch& batch, const EventBatch::Entry& entry, double* n, Strings& strings,
                  double session_id_index) {
  const bool text = entry.kind == EventBatch::Kind::kText;
  n[kType] = static_cast<double>(
      static_cast<std::size_t>(text ? session::CoreEventType::Text : session::CoreEventType::TokenStats));
  n[kProtocol] = 1;
  n[kTsMs] = static_cast<double>(entry.ts_ms);
  n[kSeqValue] = static_cast<double>(entry.seq);
  n[kSessionId] = session_id_index;
  n[kFirstText] = static_cast<double>(strings.count());
  if (text) {
    n[kPresent] = 0x3;  // seq and text
    strings.add(batch.text_of(entry));
    return;
  }
  // seq, the five request counts, the two flags and the five session counts
  n[kPresent] = 0x1 | 0x7C000 | 0x180000 | 0x3E00000;
  const session::TokenStatsFigures& figures = batch.figures_of(entry);
  for (std::size_t i = 0; i < figures.counts.size(); ++i) n[kCounters + i] = figures.counts[i];
  n[kTokenEstimatedValue] = figures.token_estimated ? 1 : 0;
  n[kInputEstimatedValue] = figures.input_estimated ? 1 : 0;
}

void raise_pending(napi_env env) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) return;
  napi_value exception = nullptr;
  napi_get_and_clear_last_exception(env, &exception);
  napi_fatal_exception(env, exception);
}

}  // namespace

bool EventBatch::add_text(const session::SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                          std::string_view text) {
  if (!ours(session_id) || texts_.size() + text.size() > UINT32_MAX) return false;
  Entry& entry = add_entry(text);
  entry.seq = seq;
  entry.ts_ms = ts_ms;
  return true;
}

bool EventBatch::add_token_stats(const session::SharedSessionId& session_id, std::uint64_t seq,
                                 std::uint64_t ts_ms, const session::TokenStatsFigures& figures) {
  if (!ours(session_id)) return false;
  Entry& entry = add_entry(Kind::kTokenStats, figures_, figures);
  entry.seq = seq;
  entry.ts_ms = ts_ms;
  return true;
}

void EventBatch::add(session::CoreEvent&& event) {
  if (is_plain_text(event) && add_text(event.session_id, *event.seq, event.ts_ms, *event.text)) return;
  if (is_plain_token_stats(event)) {
    session::TokenStatsFigures figures;
    const auto counts = session::token_counts(event);
    for (std::size_t i = 0; i < counts.size(); ++i) figures.counts[i] = **counts[i];
    figures.token_estimated = *event.token_estimated;
    figures.input_estimated = *event.input_estimated;
    if (add_token_stats(event.session_id, *event.seq, event.ts_ms, figures)) return;
  }
  add_entry(Kind::kFull, full_, std::move(event));
}

EventBatch::Entry& EventBatch::add_entry(std::string_view text) {
  Entry& entry = entries_.emplace_back();
  if (text.empty()) return entry;
  try {
    entry.at = static_cast<std::uint32_t>(texts_.size());
    entry.text_size = static_cast<std::uint32_t>(text.size());
    texts_.append(text);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  return entry;
}

template <class T>
EventBatch::Entry& EventBatch::add_entry(Kind kind, std::vector<T>& side, T item) {
  side.push_back(std::move(item));
  try {
    Entry& entry = entries_.emplace_back();
    entry.kind = kind;
    entry.at = static_cast<std::uint32_t>(side.size() - 1);
    return entry;
  } catch (...) {
    side.pop_back();
    throw;
  }
}

void EventBatch::clear() {
  entries_.clear();
  texts_.clear();
  figures_.clear();
  full_.clear();
}

void EventBatch::swap(EventBatch& other) noexcept {
  entries_.swap(other.entries_);
  texts_.swap(other.texts_);
  figures_.swap(other.figures_);
  full_.swap(other.full_);
  std::swap(session_id_, other.session_id_);
}

void EventBatch::reserve(std::size_t events) {
  entries_.reserve(events);
  texts_.reserve(events * 16);
}

session::CoreEvent EventBatch::expanded(const Entry& entry) const {
  if (const session::CoreEvent* full = full_of(entry)) return *full;
  if (entry.kind == Kind::kText) {
    session::CoreEvent event =
        session::make_core_event(session_id_, session::CoreEventType::Text, entry.ts_ms);
    event.seq = entry.seq;
    event.text = std::string(text_of(entry));
    return event;
  }
  return session::make_token_stats_event(session_id_, entry.seq, entry.ts_ms, figures_of(entry));
}

bool deliver_batch_in_js(napi_env env, napi_value callback, const EventBatch& batch, std::size_t first,
                         std::size_t count) {
  napi_value builder = builder_of(env);
  if (builder == nullptr || count == 0 || first + count > batch.size()) return false;
  const std::span<const EventBatch::Entry> entries(batch.entries().data() + first, count);
  napi_value args[6] = {};
  std::optional<NumberArray> numbers;
  try {
    Strings strings;
    numbers.emplace(env, count);
    args[3] = numbers->value();
    const session::SharedSessionId* last_id = nullptr;
    double last_id_index = 0;
    double batch_id_index = -1;
    double* n = numbers->data();
    for (const EventBatch::Entry& entry : entries) {
      if (const session::CoreEvent* full = batch.full_of(entry)) {
        fill_event(*full, n, strings, last_id, last_id_index);
      } else {
        if (batch_id_index < 0) batch_id_index = strings.add(batch.session_id().str());
        fill_compact(batch, entry, n, strings, batch_id_index);
      }
      n += kStride;
    }
    args[0] = callback;
    check(napi_create_uint32(env, static_cast<std::uint32_t>(count), &args[1]));
    strings.make(env, args[4], args[5]);
  } catch (const Failed&) {
    clear_pending_exception(env);
    return false;
  }
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  std::uint32_t start = 0;
  while (start < count) {
    napi_value result = nullptr;
    if (napi_create_uint32(env, start, &args[2]) != napi_ok ||
        napi_call_function(env, undefined, builder, 6, args, &result) != napi_ok) {
      // Only a JavaScript engine that cannot run the builder gets here; the rest is not delivered.
      raise_pending(env);
      return true;
    }
    bool thrown = false;
    if (napi_is_array(env, result, &thrown) != napi_ok || !thrown) return true;
    napi_value index = nullptr;
    napi_value error = nullptr;
    std::uint32_t at = 0;
    if (napi_get_element(env, result, 0, &index) != napi_ok ||
        napi_get_element(env, result, 1, &error) != napi_ok ||
        napi_get_value_uint32(env, index, &at) != napi_ok) {
      return true;
    }
    napi_fatal_exception(env, error);
    start = at + 1;
  }
  return true;
}

}  // namespace libdrov::ffi
