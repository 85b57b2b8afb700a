#include "llm/tools/recovering_mutex.h"

#include <exception>

#include "logging/logging.h"

namespace libdrov::llm::tools {

RecoveringGuard::RecoveringGuard(RecoveringMutex& mutex)
    : mutex_(mutex), exceptions_at_entry_(std::uncaught_exceptions()) {
  mutex_.mutex_.lock();
  if (mutex_.poisoned()) {
    logging::log_warn("libdrov::llm::tools::builtin::core_tool_base", "Mutex was poisoned – recovering: {}",
                      "poisoned lock: another task failed inside");
  }
}

RecoveringGuard::~RecoveringGuard() {
  // Leaving by an exception means the guarded state may be half-updated: mark it, as a
  // panicking holder would, so later holders are warned.
  if (std::uncaught_exceptions() > exceptions_at_entry_)
    mutex_.poisoned_.store(true, std::memory_order_release);
  mutex_.mutex_.unlock();
}

RecoveringGuard lock_recovering(RecoveringMutex& mutex) { return RecoveringGuard(mutex); }

}  // namespace libdrov::llm::tools
