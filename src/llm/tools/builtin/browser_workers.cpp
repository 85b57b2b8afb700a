/*
 * Sends requests to browser workers, one worker process to a partition. A request turns its
 * partition name into a key, finds or creates that key's entry in a process-wide map, and then
 * holds the entry's own lock while it checks, starts or replaces the worker and makes the call.
 * Entries are shared pointers, so a request that has looked one up can keep using it after cleanup
 * has taken it out of the map. Cleanup is itself such a request, for statistics, followed by the
 * removal when the answer reports nothing active.
 */
#include "llm/tools/builtin/browser_workers.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/runtime/fifo_mutex.h"
#include "llm/tools/builtin/browser_worker.h"
#include "llm/tools/web/browser_actions.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::builtin {
namespace {

constexpr std::uint64_t kMinTimeoutMs = 1000;
constexpr std::string_view kActionMethod = "browser.action";

// One partition: its worker, absent until the first request starts one.
struct Partition {
  // Held for one whole request; a request waiting for it gives up when it is cancelled.
  base::runtime::FifoMutex mutex;
  std::unique_ptr<BrowserWorker> worker;  // guarded by mutex
};

// The map lock is held only to look up, add or remove an entry, never while a partition's lock
// is held, so one partition's long request holds up no other.
struct PartitionMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Partition>> entries;  // guarded by mutex
};

// Never destroyed: reader threads of workers still running at exit must not meet a destroyed map.
PartitionMap& partitions() {
  static PartitionMap* map = new PartitionMap();
  return *map;
}

std::shared_ptr<Partition> partition_for(const std::string& key) {
  PartitionMap& map = partitions();
  std::lock_guard lock(map.mutex);
  // The first use of a key inserts a null pointer here, filled before the map lock is released, so
  // no other thread finds an empty entry.
  auto& entry = map.entries[key];
  if (!entry) entry = std::make_shared<Partition>();
  return entry;
}

// Takes the entry out of the map and hands it to the caller, or returns null when the key has
// none. The pointer is moved out before the erase, so the partition outlives the map lock and the
// caller can end its worker, which may take the whole grace period, without blocking other
// lookups.
std::shared_ptr<Partition> take_partition(const std::string& key) {
  PartitionMap& map = partitions();
  std::lock_guard lock(map.mutex);
  const auto found = map.entries.find(key);
  if (found == map.entries.end()) return nullptr;
  auto entry = std::move(found->second);
  map.entries.erase(found);
  return entry;
}

// A new worker in place of the partition's (which is ended, with its group, and reaped).
base::Result<void> replace_worker(Partition& partition, const std::string& command,
                                  const std::vector<std::string>& args) {
  // The caller holds the partition's lock. The new worker is started before the old one is let go,
  // so a failed start leaves the old one in place; the assignment below runs the old worker's
  // destructor, which waits for its process and reader threads.
  auto fresh = BrowserWorker::spawn(command, args);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  partition.worker = std::move(*fresh);
  return {};
}

// The worker keeps the arguments it was spawned with, which are already resolved, so `args` must
// be resolved as well or a good worker would be replaced on each request.
bool usable(BrowserWorker& worker, const std::string& command, const std::vector<std::string>& args) {
  return worker.command() == command && worker.args() == args && worker.healthy();
}

}  // namespace

base::Result<RpcResponse> browser_worker_request(const config::sections::ToolBrowserConfig& config,
                                                 std::string_view partition_name, std::string_view method,
                                                 const nlohmann::json& params, std::uint64_t timeout_ms,
                                                 std::stop_token stop) {
  const std::vector<std::string> args = resolve_worker_args(config.worker_args, addon_directory());
  const std::string key = browser_partition_key(partition_name);
  // Declared before the lock, so that the lock is released first: after a cleanup this may be the
  // last pointer to the partition and its mutex.
  const std::shared_ptr<Partition> partition = partition_for(key);
  const auto lock = partition->mutex.lock(stop);
  if (!lock) return base::fail("worker request cancelled");

  // A timeout of 0 or 200 becomes 1000 and 30000 stays as it is. The upper bound keeps a huge
  // unsigned value from turning negative in the signed count of milliseconds.
  const std::chrono::milliseconds limit(
      std::min<std::uint64_t>(std::max(timeout_ms, kMinTimeoutMs),
                              static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())));
  if (!partition->worker || !usable(*partition->worker, config.worker_command, args)) {
    if (auto started = replace_worker(*partition, config.worker_command, args); !started) {
      return std::unexpected(std::move(started.error()));
    }
  }

  auto first = partition->worker->call(method, params, limit, stop);
  // Success means that a response with the right id came back, even one whose `ok` is false; an
  // error the worker reports is passed on and causes no restart.
  if (first) return first;
  // A failure such as a timeout does not tell whether the worker carried the action out, so
  // sending it again could click or submit twice.
  if (method == kActionMethod) {
    std::string text = fmt::format("Browser worker request failed without retry for method '{}': {}", method,
                                   first.error().message);
    return base::fail(std::move(text), std::move(first.error()));
  }
  // The worker is replaced even if it still runs, as after a timeout, and a late answer goes with
  // it. The second call has the full limit again.
  if (auto started = replace_worker(*partition, config.worker_command, args); !started) {
    return std::unexpected(std::move(started.error()));
  }
  auto second = partition->worker->call(method, params, limit, stop);
  if (second) return second;
  std::string text = fmt::format("Browser worker request failed. Original error: {}; After restart: {}",
                                 first.error().message, second.error().message);
  return base::fail(std::move(text), std::move(second.error()));
}

void cleanup_idle_browser_partitions(const config::sections::ToolBrowserConfig& config,
                                     std::string_view partition_name, std::uint64_t timeout_ms) {
  auto stats =
      browser_worker_request(config, partition_name, "session.stats", nlohmann::json::object(), timeout_ms);
  if (!stats) {
    logging::log_warn(web::kBrowserLogTarget,
                      "Failed to query browser worker stats for cleanup on partition '{}': {}",
                      partition_name, stats.error().message);
    return;
  }
  if (!stats->ok) {
    if (stats->error) {
      logging::log_warn(web::kBrowserLogTarget,
                        "Browser worker stats request failed on partition '{}': {}: {}", partition_name,
                        stats->error->code, stats->error->message);
    }
    return;
  }
  const nlohmann::json& result = stats->result;
  // Only an unsigned integer 0 lets the removal go on; 2, 0.0, the string "0", a missing member or
  // a result that is no object leaves the partition alone.
  const auto active = result.is_object() ? result.find("active_sessions") : result.end();
  if (!result.is_object() || active == result.end() || !active->is_number_unsigned() ||
      active->get<std::uint64_t>() != 0) {
    return;
  }
  const std::shared_ptr<Partition> removed = take_partition(browser_partition_key(partition_name));
  // Null when another cleanup removed the entry first.
  if (!removed) return;
  {
    // Waits for a request that found the partition before its removal. A request that comes later
    // finds no entry and makes a new partition.
    const auto lock = removed->mutex.lock();
    removed->worker.reset();
  }
  logging::log_debug(web::kBrowserLogTarget, "Removed idle browser worker partition '{}'", partition_name);
}

std::optional<pid_t> browser_worker_pid(std::string_view partition_name) {
  const std::string key = browser_partition_key(partition_name);
  std::shared_ptr<Partition> partition;
  {
    // Looks the key up without creating an entry, and drops the map lock before waiting for the
    // partition, whose lock a running request may hold for long.
    PartitionMap& map = partitions();
    std::lock_guard lock(map.mutex);
    const auto found = map.entries.find(key);
    if (found == map.entries.end()) return std::nullopt;
    partition = found->second;
  }
  const auto lock = partition->mutex.lock();
  if (!partition->worker) return std::nullopt;
  return partition->worker->pid();
}

}  // namespace libdrov::llm::tools::builtin
