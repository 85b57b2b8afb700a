// The connection to one MCP server, as the client sees it, and the inbox its background readers
// fill. A transport is used under its owning client's lock; its readers run on their own
// threads and end when the transport is destroyed. Every wait is bounded by a `Wait`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime/wait.h"

namespace libdrov::llm::tools::mcp {

inline constexpr std::string_view kLogTarget = "libdrov::llm::tools::mcp::transport";
// What receive() returns when a server-sent-events server names the address for messages.
inline constexpr std::string_view kEndpointMarker = "__SSE_EVENT_ENDPOINT__:";
inline constexpr std::string_view kNotStartedText = "Transport not started";
// The failure texts of a wait that ran out or was cancelled.
inline constexpr std::string_view kTimedOutText = "MCP request timed out";
inline constexpr std::string_view kCancelledText = "MCP request cancelled";

using Clock = std::chrono::steady_clock;

// The bound of one blocking call: a deadline and a cancellation token.
using base::runtime::Wait;

// Waits on `cv` until `ready()`, the deadline or a stop; returns `ready()`.
template <typename Lock, typename Ready>
bool wait_bounded(std::condition_variable_any& cv, Lock& lock, const Wait& wait, Ready ready) {
  if (!wait.has_deadline()) return cv.wait(lock, wait.stop, ready);
  return cv.wait_until(lock, wait.stop, wait.deadline, ready);
}

// One message on its way to the server: its JSON text, the request id (0 for a notification or
// an answer to the server) and the method (empty for an answer).
struct OutgoingMessage {
  std::string text;
  std::uint64_t id = 0;
  std::string method;
};

class McpTransport {
 public:
  virtual ~McpTransport() = default;
  // Opens the connection; until it has succeeded, receive() fails with "Transport not started".
  virtual base::Result<void> start(const Wait& wait) = 0;
  // Writes the message. Answers arrive through receive().
  virtual base::Result<void> send(const OutgoingMessage& message, const Wait& wait) = 0;
  // The next text from the server (or the endpoint marker), waiting at most until `wait` ends.
  // `current_id` is the request being answered: a failure that belongs to another (an earlier,
  // abandoned request) is dropped.
  virtual base::Result<std::string> receive(std::uint64_t current_id, const Wait& wait) = 0;
  // Ends the connection now; later calls fail. Never fails.
  virtual void close() = 0;
  // A new address for messages; only the server-sent-events transport uses it.
  virtual void set_endpoint(std::string endpoint) = 0;
};

// The queue between a transport's reader threads and the client. Texts come out in the order
// they were put in; a terminal failure comes out after them, then for ever. A full queue makes
// push() and push_failure() wait (so a flooding server meets back-pressure, as it would on a pipe
// nobody reads) until the client takes items or finish() is called. Thread-safe.
class Inbox {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMaxItems = 65536;

  void push(std::string text);
  // A failure for the waiter of request `for_id` (any waiter when none); it counts against
  // kMaxItems like a text.
  void push_failure(base::Error failure, std::optional<std::uint64_t> for_id = std::nullopt);
  // No text follows; the first terminal failure is kept.
  void finish(base::Error failure);
  base::Result<std::string> pop(std::uint64_t current_id, const Wait& wait);
  // The texts and failures queued, and the pushers waiting for room (so a test can tell a full
  // queue that holds its writers from one that keeps growing).
  std::size_t size();
  std::size_t waiting_pushers();

 private:
  struct Item {
    std::optional<std::string> text;
    std::optional<base::Error> failure;
    std::optional<std::uint64_t> for_id;
  };
  std::mutex mutex_;
  std::condition_variable_any changed_;  // with mutex_
  std::condition_variable room_;         // with mutex_: texts were taken or the queue finished
  std::deque<Item> items_;               // guarded by mutex_
  std::size_t bytes_ = 0;                // guarded by mutex_: the text bytes in items_
  std::size_t waiting_ = 0;              // guarded by mutex_: pushers waiting on room_
  std::optional<base::Error> terminal_;  // guarded by mutex_
};

}  // namespace libdrov::llm::tools::mcp
