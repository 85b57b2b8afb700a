// Usage limits of the browser tool per usage scope (a session key): screenshots counted, trace
// bytes summed per scope and over all scopes, records dropped after 40 idle minutes. One
// process-wide registry serves every session; tests make their own on a virtual clock. Every
// operation is one short section under the registry's mutex; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime/clock.h"

namespace libdrov::llm::tools::web {

inline constexpr std::uint64_t kBrowserScopeIdleMs = 2400000;

struct BrowserScopeUsage {
  std::uint64_t screenshot_count = 0;
  std::uint64_t trace_bytes = 0;
  std::uint64_t last_used_ms = 0;  // Unix milliseconds of the last check or accounting
  friend bool operator==(const BrowserScopeUsage&, const BrowserScopeUsage&) = default;
};

class BrowserUsageRegistry {
 public:
  // `clock` gives the calendar time and must outlive the registry.
  explicit BrowserUsageRegistry(const base::runtime::Clock& clock);

  // Drops the records last used more than kBrowserScopeIdleMs ago.
  void evict_idle();
  // "Screenshot count exceeds limit for session '{}': {}" when one more would pass `limit`;
  // creates and touches the record, never counts.
  base::Result<void> check_screenshot_count(std::string_view scope, std::uint64_t limit);
  // "Screenshot exceeds max size: {} > {} bytes" (the registry untouched); otherwise counts one.
  base::Result<void> check_screenshot_size(std::string_view scope, std::uint64_t size, std::uint64_t limit);
  // "Trace size exceeds per-session limit for '{}': {} > {}" or "Trace size exceeds total limit:
  // {} > {}"; a refused trace leaves every figure as it was, an accepted one is added.
  base::Result<void> check_trace_limits(std::string_view scope, std::uint64_t size, std::uint64_t scope_limit,
                                        std::uint64_t total_limit);
  void remove(std::string_view scope);
  std::optional<BrowserScopeUsage> usage(std::string_view scope) const;

 private:
  std::uint64_t now_ms() const;
  // The scope's record, created with zeros when missing, touched now. Needs mutex_.
  BrowserScopeUsage& touch(std::string_view scope);

  const base::runtime::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, BrowserScopeUsage, std::less<>> scopes_;  // guarded by mutex_
};

// The process-wide registry on the system clock, made on first use.
BrowserUsageRegistry& browser_usage_registry();

// The operations on the process-wide registry.
void evict_idle_browser_scopes();
base::Result<void> check_screenshot_count(std::string_view scope, std::uint64_t limit);
base::Result<void> check_screenshot_size(std::string_view scope, std::uint64_t size, std::uint64_t limit);
base::Result<void> check_trace_limits(std::string_view scope, std::uint64_t size, std::uint64_t scope_limit,
                                      std::uint64_t total_limit);
void remove_browser_scope(std::string_view scope);

}  // namespace libdrov::llm::tools::web
