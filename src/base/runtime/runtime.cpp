#include "base/runtime/runtime.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

namespace libdrov::base::runtime {

namespace detail {

std::string current_panic_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "unknown panic payload";
  }
}

}  // namespace detail

// A worker thread stays with its task while the task waits (a turn waiting for the user's
// answer may wait for as long as the user takes), and the answer, a cancel and every other call
// of any session run as tasks on the same pool. So the pool has no ceiling: with one, as many
// sessions waiting at once would leave the tasks that end their waits queued behind them.
Runtime::Runtime(std::size_t worker_threads, std::size_t max_blocking_threads)
    : workers_("drov-worker", worker_threads, std::numeric_limits<std::size_t>::max(),
               std::chrono::seconds(10)),
      blocking_("drov-blocking", 0, max_blocking_threads, std::chrono::seconds(10)) {}

Runtime& Runtime::shared() {
  // Leaked on purpose: destroying the pools at exit would wait for tools that never return.
  static Runtime* runtime =
      new Runtime(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 16), 512);
  return *runtime;
}

}  // namespace libdrov::base::runtime
