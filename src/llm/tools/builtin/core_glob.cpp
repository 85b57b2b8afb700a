#include "llm/tools/builtin/core_glob.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/glob/glob.h"
#include "base/runtime/runtime.h"
#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/rg_process.h"
#include "llm/tools/builtin/search_walk.h"
#include "llm/tools/builtin/tool_failure.h"

namespace libdrov::llm::tools::builtin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kShownPaths = 200;

struct Found {
  std::string relative;
  FileStamp stamp;
};

// Statting every listed file is the larger part of the work on a big tree, so paths go in
// batches to the blocking pool while rg is still listing; results keep rg's order.
constexpr std::size_t kStatBatch = 1024;

std::vector<Found> stat_batch(int dir_fd, const std::vector<std::string>& paths) {
  std::vector<Found> found;
  found.reserve(paths.size());
  for (const std::string& relative : paths) {
    const std::optional<FileStamp> stamp = stat_regular_file_at(dir_fd, relative.c_str());
    if (!stamp) continue;
    found.push_back(
        {base::unicode::is_valid_utf8(relative) ? relative : base::unicode::from_utf8_lossy(relative),
         *stamp});
  }
  return found;
}

// A batch of paths to stat, done by whichever thread takes it first: a thread of the blocking
// pool, or the call itself once it wants the result. The call runs on that pool too; with every
// thread of it busy (as many calls waiting for their batches, say), a batch that only a pool
// thread could do would never start.
struct StatJob {
  std::vector<std::string> paths;
  std::vector<Found> found;  // written by the thread that took the job
  std::atomic<bool> taken{false};

  // Whether the caller is the one to do the job.
  bool take() { return !taken.exchange(true, std::memory_order_acq_rel); }
};

// rg lists the files; nothing when it cannot run, fails (exit code 2) or lists none. It runs in
// the root and lists "./"-relative paths, which are looked up relative to the root's descriptor.
std::optional<std::vector<Found>> rg_files(const std::string& pattern, const fs::path& root,
                                           std::stop_token stop) {
  bool any_line = false;
  const int dir_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  const std::vector<std::string> args = {"--no-config", "--files", "--glob=" + pattern, "--", "."};
  struct Posted {
    std::shared_ptr<StatJob> job;
    base::runtime::Future<bool> done;
  };
  std::vector<Posted> posted;
  std::vector<std::string> batch;
  auto flush = [&] {
    if (batch.empty()) return;
    auto job = std::make_shared<StatJob>();
    job->paths = std::exchange(batch, {});
    // The descriptor stays open until every job is done: the call does each job itself, or
    // waits for the pool thread that took it.
    auto done = base::runtime::Runtime::shared().spawn_blocking([dir_fd, job] {
      if (job->take()) job->found = stat_batch(dir_fd, job->paths);
      return true;
    });
    posted.push_back({std::move(job), std::move(done)});
    batch.reserve(kStatBatch);
  };
  auto run = run_rg(args, root, kRgTimeLimit, stop, [&](std::string_view line) {
    any_line = true;
    if (line.starts_with("./")) line.remove_prefix(2);
    const std::size_t slash = line.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? line : line.substr(slash + 1);
    if (line.empty() || (!name.empty() && name.front() == '.')) return true;
    batch.emplace_back(line);
    if (batch.size() == kStatBatch) flush();
    return true;
  });
  flush();
  std::vector<Found> found;
  for (Posted& p : posted) {
    if (p.job->take()) {
      p.job->found = stat_batch(dir_fd, p.job->paths);
    } else {
      // Taken by a pool thread, the batch only stats files and ends on its own: no deadline.
      (void)p.done.join();
    }
    std::move(p.job->found.begin(), p.job->found.end(), std::back_inserter(found));
  }
  ::close(dir_fd);
  if (!run || run->exit_code == 2 || run->timed_out || !any_line) return std::nullopt;
  return found;
}

std::vector<Found> walk_files(const base::glob::PathGlob& glob, const fs::path& root, std::stop_token stop) {
  std::vector<Found> found;
  const auto visit = [&](const WalkEntry& e) {
    if (e.is_dir) return glob.enters_dir(e.relative) ? WalkStep::Continue : WalkStep::SkipDir;
    std::error_code ec;
    if (fs::is_directory(e.entry.path(), ec)) return WalkStep::Continue;  // a link to a directory
    if (glob.keeps_file(e.relative)) found.push_back({e.relative, stat_own(e.entry.path())});
    return WalkStep::Continue;
  };
  walk_search_tree(root, visit, stop);
  return found;
}

// Newest first; ties (and unknown times, which come last) by path so either search orders alike.
void sort_newest_first(std::vector<Found>& found) {
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.stamp.known != b.stamp.known) return a.stamp.known;
    if (a.stamp.seconds != b.stamp.seconds) return a.stamp.seconds > b.stamp.seconds;
    if (a.stamp.nanos != b.stamp.nanos) return a.stamp.nanos > b.stamp.nanos;
    return a.relative < b.relative;
  });
}

nlohmann::json glob_schema() {
  nlohmann::json props = nlohmann::json::object();
  props["pattern"] = {
      {"type", "string"},
      {"description", "Glob pattern to match files (e.g., '*.rs', '**/*.js', 'src/**/*.{ts,tsx}')"}};
  props["path"] = {
      {"type", "string"},
      {"description", "The directory path to start the search from. Defaults to current working directory."}};
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"pattern"}}};
}

}  // namespace

CoreGlobTool::CoreGlobTool(std::string name, std::string description, std::uint64_t max_glob_results)
    : name_(std::move(name)), description_(std::move(description)), max_glob_results_(max_glob_results) {}

nlohmann::json CoreGlobTool::definition() const {
  return tool_definition(name_, description_, glob_schema());
}

std::string CoreGlobTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_glob_args(raw_args);
  if (!args) {
    const nlohmann::json def = definition();
    return key_path_from_raw_args(name_, raw_args, &def, unrestricted);
  }
  const auto& path = args->request.path;
  return key_path_with_pattern(path ? std::optional<std::string_view>(*path) : std::nullopt,
                               args->request.pattern, unrestricted);
}

ToolResult CoreGlobTool::run(const ToolCall& call) {
  const bool unrestricted = call.unrestricted;
  const std::string key = key_path(call.raw_args, unrestricted);
  auto failure = [&](std::string_view message, nlohmann::json data) {
    return timed_failure(name_, kind(), operation(), message, std::move(data), key, call.elapsed());
  };
  auto args = parse_glob_args(call.raw_args);
  if (!args) return failure(args.error().message, args_failure_data(call.raw_args));
  const std::string& pattern = args->request.pattern;
  const auto& path = args->request.path;
  auto root = resolve_tool_path(path ? std::string_view(*path) : std::string_view("."), unrestricted);
  if (!root) return failure(root.error().message, nlohmann::json::object());

  std::optional<std::vector<Found>> found = rg_files(pattern, *root, call.stop);
  if (!found) {
    auto glob = base::glob::PathGlob::compile(pattern);
    if (!glob) return failure(glob.error().message, nlohmann::json::object());
    found = walk_files(*glob, *root, call.stop);
    // The call is not waited for once stopped; what the walk found by then is no answer.
    if (call.stop.stop_requested()) return failure(kSearchCancelled, nlohmann::json::object());
  }
  sort_newest_first(*found);

  const std::uint64_t total = found->size();
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(total, max_glob_results_));
  nlohmann::json matches = nlohmann::json::array();
  std::string text;
  for (std::size_t i = 0; i < kept; ++i) {
    const Found& f = (*found)[i];
    nlohmann::json m = nlohmann::json::object();
    m["path"] = f.relative;
    if (f.stamp.known && f.stamp.seconds >= 0) {
      m["modified"] = static_cast<unsigned long long>(f.stamp.seconds);
    } else {
      m["modified"] = nullptr;
    }
    m["size"] = f.stamp.known ? nlohmann::json(f.stamp.size) : nlohmann::json(nullptr);
    matches.push_back(std::move(m));
    if (i < kShownPaths) {
      if (i > 0) text += '\n';
      text += f.relative;
    }
  }
  if (kept > kShownPaths) text += "\n...";

  const std::string summary = std::to_string(total) + " files";
  nlohmann::json data = nlohmann::json::object();
  data["matches"] = std::move(matches);
  data["pattern"] = pattern;
  data["response_summary"] = summary;
  data["total_count"] = total;
  data["truncated"] = total > max_glob_results_;
  return success_result(name_, kind(), operation(), key, std::move(text), summary, std::move(data));
}

}  // namespace libdrov::llm::tools::builtin
