// What the two MCP HTTP transports share: their own HTTP client (blocking calls, no overall time
// limit, a user agent of their own), the request headers, and the POST threads whose outcomes
// reach the client through the inbox. Destroying a PostThreads cancels and joins its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http/client.h"
#include "base/http/message.h"

namespace libdrov::llm::tools::mcp {

inline constexpr std::string_view kAcceptBoth = "application/json, text/event-stream";
// A stream ended before it gave the answer waited for.
inline constexpr std::string_view kSseEndedText = "MCP SSE stream ended";
// The most of one HTTP answer body the client keeps.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// The bound of a POST that carries no request (a notification or an answer to the server): it is
// sent on the caller's thread, so that it reaches the server before the next request.
inline constexpr std::chrono::milliseconds kShortPostLimit{30000};

// A client with `user_agent` and the time limit (0: none); the default client when that cannot
// be built.
base::http::Client make_mcp_http_client(std::string_view user_agent, std::chrono::milliseconds limit = {});

// The configured headers first, in their order, then `extra`.
base::http::Headers mcp_headers(const std::map<std::string, std::string>& configured,
                                std::initializer_list<base::http::Header> extra);

// Threads that each run one exchange and end by themselves; finished ones are joined on the
// next run(). Thread-safe.
class PostThreads {
 public:
  ~PostThreads();
  // `id` is the request the exchange carries (0: none).
  void run(std::function<void(std::stop_token)> body, std::uint64_t id = 0);
  // Asks the exchanges of request `id` to stop, without waiting for them.
  void stop(std::uint64_t id);
  void stop_all();

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::uint64_t id = 0;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

}  // namespace libdrov::llm::tools::mcp
