// The workspace path policy every tool that takes a path applies, the per-thread flag that lifts
// it for one call, and the small file helpers the file tools share (modification times and the
// process-wide read tracker). Failures are values; nothing here throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "llm/tools/recovering_mutex.h"

namespace libdrov::llm::tools {

// The policy of one call. Restricted: `root` and `base` are the canonical current directory and
// a path must stay inside it, symbolic links included. Unrestricted: `root` is "/", and `base`
// (where a relative path starts) is the canonical current directory, or "/" without one.
struct PathPolicy {
  std::filesystem::path root;
  std::size_t root_depth = 1;  // components of `root`; "/" counts as one
  std::filesystem::path base;
  bool unrestricted = false;
};

// Fails with the system's own text when the current directory cannot be read, and with
// "Failed to determine workspace root" (cause: the system's text) when it cannot be
// canonicalised. Computed afresh on each call.
base::Result<PathPolicy> workspace_root(bool unrestricted);

// The system's limit on the length of a path, in bytes without the terminating NUL.
inline constexpr std::size_t kMaxPathBytes = 4095;

// Refuses a path text the system cannot take as given, before anything is looked up: one holding
// a NUL byte (the system would act on the part before it), "Invalid path: it contains a NUL
// byte", and one longer than kMaxPathBytes, "Path too long ({} bytes; the limit is 4095)".
base::Result<void> check_path_text(std::string_view path);

// The absolute, normalised path (it need not exist): "." dropped, ".." never above the root.
// First check_path_text, of the path as given and of the result. Restricted, an absolute path
// must lie under the root component by component, and the real path of the deepest existing
// ancestor (and of the target when it exists) must lie inside the root; else "Path '{}' is
// outside the workspace '{}'" (the path as given, the root). Linear in the path's length.
base::Result<std::filesystem::path> resolve_workspace_path(const PathPolicy& policy, std::string_view path);

// Whether an existing path, symbolic links resolved, lies inside the real root: what a tool
// that walks below a resolved directory asks before it follows a link. Always true unrestricted;
// false when the path cannot be resolved.
bool real_path_inside(const PathPolicy& policy, const std::filesystem::path& path);

// check_path_text, then workspace_root(unrestricted) followed by resolve_workspace_path.
base::Result<std::filesystem::path> resolve_tool_path(std::string_view path, bool unrestricted);

// The calling thread's unrestricted flag: false until set, and not inherited by new threads.
bool workspace_unrestricted();

// Sets the calling thread's flag for its lifetime and puts the previous value back after. The
// session runtime wraps each Tool::execute in one; nothing else sets the flag.
class WorkspaceUnrestrictedScope {
 public:
  explicit WorkspaceUnrestrictedScope(bool unrestricted);
  ~WorkspaceUnrestrictedScope();
  WorkspaceUnrestrictedScope(const WorkspaceUnrestrictedScope&) = delete;
  WorkspaceUnrestrictedScope& operator=(const WorkspaceUnrestrictedScope&) = delete;

 private:
  bool previous_;
};

// A path as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Wall-clock time with nanoseconds since the Unix epoch.
using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Follows symbolic links. "Failed to get file metadata: {}" or "Failed to get modification
// time: {}" (the path), the system's error as cause.
base::Result<WallTime> file_modified_time(const std::filesystem::path& path);

// When each file was last viewed or edited, keyed by its canonical path. The operations below
// are called with `read_tracker().mutex` held; they never fail.
struct ReadTracker {
  std::map<std::string, WallTime> times;
};

// Stores now, or the file's modification time when that is later, for the canonical path (the
// text as given when it cannot be canonicalised).
void record_read(ReadTracker& tracker, std::string_view path);
// False when the path cannot be canonicalised.
bool was_read(const ReadTracker& tracker, std::string_view path);
std::optional<WallTime> read_time(const ReadTracker& tracker, std::string_view path);

struct SharedReadTracker {
  RecoveringMutex mutex;
  ReadTracker tracker;  // guarded by mutex
};

// The one tracker of the process, shared by all sessions and tool copies; never cleared.
SharedReadTracker& read_tracker();

}  // namespace libdrov::llm::tools
