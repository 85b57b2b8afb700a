#include "ffi/event_sink.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ffi/event_batch.h"
#include "ffi/event_keys.h"
#include "ffi/failure.h"
#include "session/event_type.h"

namespace libdrov::ffi {
namespace {

// The time one call of the function may keep the JavaScript thread, beside kMaxHandedEvents.
constexpr auto kMaxHold = std::chrono::milliseconds(2);
// How long one call waits for further events before it lets the event loop sleep.
constexpr auto kLinger = std::chrono::microseconds(100);
// A batch this large is taken without waiting for the rest of the moment.
constexpr std::size_t kMinBatch = 64;

// Shared by the sink and the thread-safe function's finaliser, so whichever goes last frees it.
// Events wait in `queue`; one call of the function is queued whenever the queue is not empty, and
// that call hands over every event that waits, in order.
struct SinkControl {
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;  // guarded by mutex
  bool closed = false;                      // guarded by mutex; the function is gone
  EventBatch queue;                         // guarded by mutex
  EventBatch spare;                         // guarded by mutex; empty, the next buffer of `queue`
  bool call_queued = false;                 // guarded by mutex
  std::atomic<std::size_t> waiting{0};      // the size of `queue`, read without the lock
  // JavaScript thread only: the events a call took from the queue, handed over from `taken_at`
  // on. A call takes the whole queue, so the lock is held for a swap and never for copying
  // events; what its budget leaves over is handed over first by the next call.
  EventBatch taken;
  std::size_t taken_at = 0;
};

class NodeEventSink final : public session::EventSink {
 public:
  explicit NodeEventSink(std::shared_ptr<SinkControl> control) : control_(std::move(control)) {}

  ~NodeEventSink() override {
    std::lock_guard lock(control_->mutex);
    if (!control_->closed) napi_release_threadsafe_function(control_->tsfn, napi_tsfn_release);
  }

  void deliver(session::CoreEvent&& event, bool) override {
    std::lock_guard lock(control_->mutex);
    if (control_->closed) return;
    control_->queue.add(std::move(event));
    queued();
  }

  void deliver_text(const session::SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                    std::string_view text) override {
    if (!queue_compact([&](EventBatch& queue) { return queue.add_text(session_id, seq, ts_ms, text); }))
      EventSink::deliver_text(session_id, seq, ts_ms, text);
  }

  void deliver_token_stats(const session::SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                           const session::TokenStatsFigures& figures) override {
    if (!queue_compact(
            [&](EventBatch& queue) { return queue.add_token_stats(session_id, seq, ts_ms, figures); }))
      EventSink::deliver_token_stats(session_id, seq, ts_ms, figures);
  }

 private:
  // Queues an event in its compact form through `add(queue)`, or drops it once the function is
  // closed; false, with nothing added, when the queue cannot keep it compact and it is to be
  // delivered whole.
  template <class Add>
  bool queue_compact(Add&& add) {
    std::lock_guard lock(control_->mutex);
    if (control_->closed) return true;
    if (!add(control_->queue)) return false;
    queued();
    return true;
  }

  // After an event joined the queue, with the lock held: one call of the function is queued.
  void queued() {
    control_->waiting.store(control_->queue.size(), std::memory_order_relaxed);
    if (control_->call_queued) return;
    if (napi_call_threadsafe_function(control_->tsfn, nullptr, napi_tsfn_nonblocking) == napi_ok) {
      control_->call_queued = true;
    } else {
      // The function is closing; with no call queued the event was the only one waiting.
      control_->queue.clear();
    }
  }

  std::shared_ptr<SinkControl> control_;
};

void check(napi_env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

napi_value string_value(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  check(env, napi_create_string_utf8(env, text.data(), text.size(), &value));
  return value;
}

napi_value number_value(napi_env env, double number) {
  napi_value value = nullptr;
  check(env, napi_create_double(env, number, &value));
  return value;
}

napi_value u32_value(napi_env env, std::uint32_t number) {
  napi_value value = nullptr;
  check(env, napi_create_uint32(env, number, &value));
  return value;
}

napi_value bool_value(napi_env env, bool flag) {
  napi_value value = nullptr;
  check(env, napi_get_boolean(env, flag, &value));
  return value;
}

// The properties of one object, defined in one call in the order they were added.
class PropertyList {
 public:
  explicit PropertyList(napi_env env, const EventKeys& keys) : env_(env), keys_(keys) {}

  void add(EventKey key, napi_value value) {
    napi_property_descriptor& d = items_[size_++];
    d = napi_property_descriptor{};
    d.name = keys_[key];
    d.value = value;
    d.attributes = napi_default_jsproperty;
  }
  void text(EventKey key, const std::optional<std::string>& value) {
    if (value) add(key, string_value(env_, *value));
  }
  void u32(EventKey key, const std::optional<std::uint32_t>& value) {
    if (value) add(key, u32_value(env_, *value));
  }
  void flag(EventKey key, const std::optional<bool>& value) {
    if (value) add(key, bool_value(env_, *value));
  }

  napi_value make_object() const {
    napi_value object = nullptr;
    check(env_, napi_create_object(env_, &object));
    check(env_, napi_define_properties(env_, object, size_, items_.data()));
    return object;
  }

 private:
  napi_env env_;
  const EventKeys& keys_;
  std::array<napi_property_descriptor, static_cast<std::size_t>(EventKey::kCount)> items_{};
  std::size_t size_ = 0;
};

napi_value confirm_to_js(napi_env env, const EventKeys& keys, const session::CoreConfirmRequest& confirm) {
  PropertyList list(env, keys);
  list.add(EventKey::kRequestId, string_value(env, confirm.request_id));
  list.add(EventKey::kToolName, string_value(env, confirm.tool_name));
  list.add(EventKey::kArguments, string_value(env, confirm.arguments));
  list.add(EventKey::kKind, string_value(env, confirm.kind));
  list.add(EventKey::kKeyPath, string_value(env, confirm.key_path));
  return list.make_object();
}

// `session_id` is the event's session id as a string when the caller has it already.
napi_value event_to_js(napi_env env, const EventKeys& keys, const session::CoreEvent& event,
                       napi_value session_id) {
  PropertyList list(env, keys);
  list.add(EventKey::kProtocolVersion, u32_value(env, event.protocol_version));
  list.add(EventKey::kSessionId,
           session_id != nullptr ? session_id : string_value(env, event.session_id.str()));
  list.add(EventKey::kTsMs, number_value(env, static_cast<double>(event.ts_ms)));
  list.add(EventKey::kEventType, keys.type_name(event.event_type));
  if (event.seq) list.add(EventKey::kSeq, number_value(env, static_cast<double>(*event.seq)));
  list.text(EventKey::kText, event.text);
  list.text(EventKey::kStage, event.stage);
  list.text(EventKey::kToolOperation, event.tool_operation);
  list.text(EventKey::kToolName, event.tool_name);
  list.text(EventKey::kKeyPath, event.key_path);
  list.text(EventKey::kKind, event.kind);
  list.text(EventKey::kArgsSummary, event.args_summary);
  list.text(EventKey::kInputSummary, event.input_summary);
  list.text(EventKey::kResponseSummary, event.response_summary);
  list.text(EventKey::kOutputSummary, event.output_summary);
  list.flag(EventKey::kSuccess, event.success);
  if (event.confirm) list.add(EventKey::kConfirm, confirm_to_js(env, keys, *event.confirm));
  list.text(EventKey::kErrorMessage, event.error_message);
  list.u32(EventKey::kInputTokens, event.input_tokens);
  list.u32(EventKey::kInputCachedTokens, event.input_cached_tokens);
  list.u32(EventKey::kOutputTokens, event.output_tokens);
  list.u32(EventKey::kOutputThinkingTokens, event.output_thinking_tokens);
  list.u32(EventKey::kCacheCreationInputTokens, event.cache_creation_input_tokens);
  list.flag(EventKey::kTokenEstimated, event.token_estimated);
  list.flag(EventKey::kInputEstimated, event.input_estimated);
  list.u32(EventKey::kSessionInputTokens, event.session_input_tokens);
  list.u32(EventKey::kSessionInputCachedTokens, event.session_input_cached_tokens);
  list.u32(EventKey::kSessionOutputTokens, event.session_output_tokens);
  list.u32(EventKey::kSessionOutputThinkingTokens, event.session_output_thinking_tokens);
  list.u32(EventKey::kSessionCacheCreationInputTokens, event.session_cache_creation_input_tokens);
  return list.make_object();
}

void raise_uncaught(napi_env env, napi_value error) { napi_fatal_exception(env, error); }

// Calls the subscriber with (null, event), or with the conversion failure alone; a subscriber
// that throws raises an uncaught exception of the process, and the next events still follow.
void call_subscriber(Napi::Env js, napi_value callback, const EventKeys* keys,
                     const session::CoreEvent& event, napi_value session_id) {
  napi_env env = js;
  Napi::HandleScope scope(js);
  napi_value undefined = js.Undefined();
  napi_value result = nullptr;
  napi_status status = napi_ok;
  try {
    if (keys == nullptr) throw Napi::Error::New(js, "Failed to convert event");
    napi_value args[] = {js.Null(), event_to_js(env, *keys, event, session_id)};
    status = napi_call_function(env, undefined, callback, 2, args, &result);
  } catch (const Napi::Error& e) {
    if (js.IsExceptionPending()) js.GetAndClearPendingException();
    napi_value args[] = {e.Value()};
    status = napi_call_function(env, undefined, callback, 1, args, &result);
  } catch (...) {
    napi_value args[] = {failure_to_js(js, {napi_generic_failure, "Failed to convert event"})};
    status = napi_call_function(env, undefined, callback, 1, args, &result);
  }
  if (status == napi_ok) return;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value exception = nullptr;
    napi_get_and_clear_last_exception(env, &exception);
    raise_uncaught(env, exception);
    return;
  }
  raise_uncaught(env, failure_to_js(js, {status, "Call JavaScript callback failed in threadsafe function"}));
}

// The `count` events of `batch` from `first` on.
void call_subscriber_batch(napi_env env, napi_value callback, const EventBatch& batch, std::size_t first,
                           std::size_t count) {
  Napi::Env js(env);
  Napi::HandleScope scope(js);
  if (deliver_batch_in_js(env, callback, batch, first, count)) return;
  std::optional<EventKeys> keys;
  // Every event of a sink comes from one session, so its id is made once per batch.
  napi_value session_id = nullptr;
  try {
    keys.emplace(js);
    session_id = string_value(env, batch.session_id().str());
  } catch (const Napi::Error&) {
    if (js.IsExceptionPending()) js.GetAndClearPendingException();
  } catch (...) {
  }
  for (const EventBatch::Entry& entry : std::span(batch.entries()).subspan(first, count)) {
    const session::CoreEvent event = batch.expanded(entry);
    const bool same_session = session_id != nullptr && event.session_id == batch.session_id();
    call_subscriber(js, callback, keys ? &*keys : nullptr, event, same_session ? session_id : nullptr);
  }
}

void drain_queue(napi_env env, napi_value callback, SinkControl& control);

void drain_queue(napi_env env, napi_value callback, void* context, void*) {
  // Without an environment the function is being torn down (its environment ended while a call
  // was still queued) and finalize_control has already freed `context`: the events, which it
  // dropped, go with it.
  if (env == nullptr) return;
  SinkControl& control = **static_cast<std::shared_ptr<SinkControl>*>(context);
  try {
    drain_queue(env, callback, control);
  } catch (...) {
    // Out of memory while moving events: what waits goes with the next call a delivery queues.
    std::lock_guard lock(control.mutex);
    control.call_queued = false;
  }
}

void drain_queue(napi_env env, napi_value callback, SinkControl& control) {
  // Without an environment or a callback the function is being torn down: events are dropped.
  const bool live = env != nullptr && callback != nullptr;
  EventBatch& taken = control.taken;
  std::size_t handed = 0;
  auto started = std::chrono::steady_clock::now();
  auto last_event = started;
  for (;;) {
    if (control.taken_at == taken.size()) {
      std::lock_guard lock(control.mutex);
      taken.swap(control.queue);
      // The producer goes on in a buffer that has room, so queuing moves no event twice.
      control.queue.swap(control.spare);
      control.waiting.store(0, std::memory_order_relaxed);
      if (taken.empty() && (!live || std::chrono::steady_clock::now() - last_event >= kLinger)) {
        control.call_queued = false;
        return;
      }
    }
    if (control.taken_at < taken.size()) {
      const std::size_t count = std::min(taken.size() - control.taken_at, kMaxHandedEvents - handed);
      if (live) call_subscriber_batch(env, callback, taken, control.taken_at, count);
      control.taken_at += count;
      handed += count;
      last_event = std::chrono::steady_clock::now();
      if (control.taken_at == taken.size()) {
        taken.clear();
        control.taken_at = 0;
        std::lock_guard lock(control.mutex);
        if (control.spare.capacity() < taken.capacity()) control.spare.swap(taken);
      }
    }
    if (handed >= kMaxHandedEvents || last_event - started >= kMaxHold) {
      std::lock_guard lock(control.mutex);
      // A released function takes no more calls; what waits is then handed over now.
      if (napi_call_threadsafe_function(control.tsfn, nullptr, napi_tsfn_nonblocking) == napi_ok) return;
      handed = 0;
      started = last_event;
    }
    // A stream sends its events a few microseconds apart: waiting a moment for more costs less
    // than the wake-up of the event loop that each would need once this call has returned, and
    // taking them some at a time keeps the producer from waiting for the lock. The wait sleeps
    // in short steps rather than spinning, which measured the same and leaves the core free.
    while (control.taken_at == taken.size() && control.waiting.load(std::memory_order_relaxed) < kMinBatch &&
           std::chrono::steady_clock::now() - last_event < kLinger) {
      std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
  }
}

void finalize_control(napi_env, void* data, void*) {
  auto* holder = static_cast<std::shared_ptr<SinkControl>*>(data);
  {
    std::lock_guard lock((*holder)->mutex);
    (*holder)->closed = true;
    (*holder)->queue.clear();
  }
  delete holder;
}

}  // namespace

Napi::Object core_event_to_js(Napi::Env env, const session::CoreEvent& event) {
  const EventKeys keys(env);
  return Napi::Object(env, event_to_js(env, keys, event, nullptr));
}

std::shared_ptr<session::EventSink> make_node_event_sink(Napi::Env env, Napi::Value callback) {
  if (!callback.IsFunction()) raise(napi_function_expected, "");
  auto control = std::make_shared<SinkControl>();
  control->queue.reserve(2 * kMinBatch);
  control->spare.reserve(2 * kMinBatch);
  auto* holder = new std::shared_ptr<SinkControl>(control);
  napi_value name = Napi::String::New(env, "drovane.session.events");
  napi_threadsafe_function tsfn = nullptr;
  const napi_status status = napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, holder,
                                                             finalize_control, holder, drain_queue, &tsfn);
  if (status != napi_ok) {
    delete holder;
    raise(status, "");
  }
  control->tsfn = tsfn;
  return std::make_shared<NodeEventSink>(std::move(control));
}

}  // namespace libdrov::ffi
