/*
 * Keeps screenshot counts and trace totals per scope in one map under one mutex, and refuses use
 * that would pass a limit given by the caller. The checks fetch or create the scope's record
 * through touch, which also renews its idle time. A screenshot takes two steps:
 * check_screenshot_count only tests, check_screenshot_size does the counting. The free functions
 * forward to one process-wide registry.
 */
#include "llm/tools/web/usage_registry.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

namespace libdrov::llm::tools::web {
namespace {

// Compares b with the room left above a, so the test itself cannot wrap: with a = max - 1 and b =
// 5 the room is 1 and the result is max. A wrapped sum would look small and slip under a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

BrowserUsageRegistry::BrowserUsageRegistry(const base::runtime::Clock& clock) : clock_(clock) {}

std::uint64_t BrowserUsageRegistry::now_ms() const {
  const auto since_epoch = clock_.wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A time before the epoch counts as 0; cast directly, a negative value would become a huge
  // unsigned one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The reference stays valid while other scopes are added, since std::map does not move its nodes,
// but not once this scope is erased, so use it only while the lock is held.
BrowserScopeUsage& BrowserUsageRegistry::touch(std::string_view scope) {
  auto it = scopes_.find(scope);
  if (it == scopes_.end()) it = scopes_.emplace(std::string(scope), BrowserScopeUsage{}).first;
  it->second.last_used_ms = now_ms();
  return it->second;
}

void BrowserUsageRegistry::evict_idle() {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = now_ms();
  std::erase_if(scopes_, [&](const auto& entry) {
    const std::uint64_t last = entry.second.last_used_ms;
    // The first test keeps the unsigned subtraction from wrapping when the wall clock was set
    // back; such a record stays. So does one idle for exactly 2400000 ms, while 2400001 ms drops
    // it.
    return last < now && now - last > kBrowserScopeIdleMs;
  });
}

base::Result<void> BrowserUsageRegistry::check_screenshot_count(std::string_view scope, std::uint64_t limit) {
  std::lock_guard lock(mutex_);
  const BrowserScopeUsage& usage = touch(scope);
  // Counts the coming screenshot in: with limit 3, a count of 2 passes and a count of 3 is
  // refused. Limit 0 refuses every one.
  if (saturating_add(usage.screenshot_count, 1) > limit) {
    return base::fail(fmt::format("Screenshot count exceeds limit for session '{}': {}", scope, limit));
  }
  return {};
}

// Does not test the count limit; check_screenshot_count has to run before this to judge the count
// without the new screenshot. A size equal to `limit` passes.
base::Result<void> BrowserUsageRegistry::check_screenshot_size(std::string_view scope, std::uint64_t size,
                                                               std::uint64_t limit) {
  if (size > limit) return base::fail(fmt::format("Screenshot exceeds max size: {} > {} bytes", size, limit));
  std::lock_guard lock(mutex_);
  BrowserScopeUsage& usage = touch(scope);
  usage.screenshot_count = saturating_add(usage.screenshot_count, 1);
  return {};
}

base::Result<void> BrowserUsageRegistry::check_trace_limits(std::string_view scope, std::uint64_t size,
                                                            std::uint64_t scope_limit,
                                                            std::uint64_t total_limit) {
  std::lock_guard lock(mutex_);
  BrowserScopeUsage& usage = touch(scope);
  const std::uint64_t scope_total = saturating_add(usage.trace_bytes, size);
  if (scope_total > scope_limit) {
    return base::fail(fmt::format("Trace size exceeds per-session limit for '{}': {} > {}", scope,
                                  scope_total, scope_limit));
  }
  const std::uint64_t old = usage.trace_bytes;
  // Stored before summing so that the loop over scopes_ sees the new figure. With scopes at 30 and
  // 50, both limits 100 and 40 more for the first, scope_total is 70 and the sum 120, so the trace
  // is refused and the first goes back to 30. The lock is held throughout, so usage() cannot see
  // the interim 70.
  usage.trace_bytes = scope_total;
  std::uint64_t sum = 0;
  for (const auto& [key, record] : scopes_) sum = saturating_add(sum, record.trace_bytes);
  if (sum > total_limit) {
    usage.trace_bytes = old;
    return base::fail(fmt::format("Trace size exceeds total limit: {} > {}", sum, total_limit));
  }
  return {};
}

void BrowserUsageRegistry::remove(std::string_view scope) {
  std::lock_guard lock(mutex_);
  // An unknown scope changes nothing.
  if (auto it = scopes_.find(scope); it != scopes_.end()) scopes_.erase(it);
}

// Hands out a copy made under the lock, and does not touch the record, so looking at a scope does
// not keep it from being evicted.
std::optional<BrowserScopeUsage> BrowserUsageRegistry::usage(std::string_view scope) const {
  std::lock_guard lock(mutex_);
  auto it = scopes_.find(scope);
  if (it == scopes_.end()) return std::nullopt;
  return it->second;
}

// A local static is initialised once even when several threads make the first call together.
BrowserUsageRegistry& browser_usage_registry() {
  // Never destroyed: a tool call still running at exit may reach it.
  static BrowserUsageRegistry* registry = new BrowserUsageRegistry(base::runtime::steady_clock());
  return *registry;
}

void evict_idle_browser_scopes() { browser_usage_registry().evict_idle(); }

base::Result<void> check_screenshot_count(std::string_view scope, std::uint64_t limit) {
  return browser_usage_registry().check_screenshot_count(scope, limit);
}

base::Result<void> check_screenshot_size(std::string_view scope, std::uint64_t size, std::uint64_t limit) {
  return browser_usage_registry().check_screenshot_size(scope, size, limit);
}

base::Result<void> check_trace_limits(std::string_view scope, std::uint64_t size, std::uint64_t scope_limit,
                                      std::uint64_t total_limit) {
  return browser_usage_registry().check_trace_limits(scope, size, scope_limit, total_limit);
}

void remove_browser_scope(std::string_view scope) { browser_usage_registry().remove(scope); }

}  // namespace libdrov::llm::tools::web
