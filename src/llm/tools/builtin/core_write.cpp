/*
 * Writes or appends text to a file, and reports the change as a diff with line counts. run refuses
 * overlong content first, then inspects the target, and for an existing file reads the old text,
 * compares its modification time with the one remembered from the last write and builds the diff.
 * Parent directories are created and the text is written after those checks, so a refused call
 * leaves the disk as it was. A successful write then renews the remembered time in the
 * process-wide WriteState, which the next write to the same path is checked against.
 */
#include "llm/tools/builtin/core_write.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/diff/line_diff.h"
#include "base/fs/replace_file.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "config/load.h"
#include "llm/tools/builtin/args_outline.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/file_tool_call.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::builtin {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kWriteLogTarget = "libdrov::llm::tools::builtin::core_write";
constexpr std::string_view kUnchanged = "File content unchanged, no write performed";

using Failure = FileToolFailure;

std::string system_time_text(WallTime time) {
  const auto since_epoch = time.time_since_epoch();
  // floor rounds down, unlike a plain cast, so the nanoseconds stay within 0 to 999999999 before
  // 1970 too: half a second before the epoch gives tv_sec -1 and tv_nsec 500000000.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return fmt::format("SystemTime {{ tv_sec: {}, tv_nsec: {} }}", seconds.count(), nanos.count());
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  // A read error surfaces as an exception from the stream buffer; it is a failed read here.
  try {
    std::string text;
    char chunk[1 << 16];
    // A short last read sets the fail state yet still delivers bytes, so gcount() decides whether
    // there is more to append.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Failing to open and failing to write are kept apart because run reports them with different
// messages.
enum class AppendOutcome : std::uint8_t { kDone, kOpenFailed, kWriteFailed };

// Appends to a file that must exist: a file removed since it was examined is not created again.
// An append that fails midway is cut off again, so that a retried call does not repeat its start.
AppendOutcome append_to_existing(const fs::path& path, std::string_view text) {
  // O_CREAT is left out on purpose of the rule above: a missing file makes open fail. O_APPEND
  // places each write at the current end of the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return AppendOutcome::kOpenFailed;
  struct stat before {};
  // The size before the first write is what a failed append is cut back to; when it cannot be
  // read, no cut is made, as the length to restore is unknown.
  const bool sized = ::fstat(fd, &before) == 0;
  bool ok = true;
  while (ok && !text.empty()) {
    // write may take fewer bytes than offered, so the loop drops what was taken and goes on with
    // the rest. Empty text skips the loop and counts as done.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too; otherwise the loop could spin without making progress.
    ok = n > 0;
    if (ok) text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && sized) (void)::ftruncate(fd, before.st_size);
  // close stands first in the condition so that it runs even when ok is already false; the other
  // order would leak the descriptor after a failed write.
  ok = ::close(fd) == 0 && ok;
  return ok ? AppendOutcome::kDone : AppendOutcome::kWriteFailed;
}

// Shared by the check on the outline and the check on the parsed content, so the model gets the
// same advice from both.
std::string content_too_long_text(std::size_t chars, std::uint64_t limit) {
  return fmt::format(
      "core_write content too long ({} chars; limit {}). Split into multiple core_write calls: first "
      "append=false, then append=true.",
      chars, limit);
}

// The key path travels with the failure because this refusal comes before the arguments are
// parsed, when run has no request to take it from.
struct LongContent {
  FileToolFailure failure;
  std::string key_path;  // of the call's file_path
};

// Content over the limit, found from an outline of the argument text so that a huge text is
// refused before it is read whole. Content cannot hold more characters than the text has bytes,
// so only a longer text is looked at.
std::optional<LongContent> refuse_long_content(const ToolCall& call, std::uint64_t limit) {
  if (call.raw_args.size() <= limit) return std::nullopt;
  const std::optional<ArgsOutline> outline = outline_tool_args(call.raw_args);
  // Returning none here means undecided, not accepted: without an outline or a countable content
  // value, run parses the arguments and counts the characters itself.
  if (!outline) return std::nullopt;
  const std::optional<std::string_view> content = outline->value("content", 1);
  const std::optional<std::size_t> chars = content ? string_value_chars(*content) : std::nullopt;
  if (!chars || *chars <= limit) return std::nullopt;
  const std::optional<std::string_view> path = outline->value("file_path", 0);
  const std::optional<std::string> path_text = path ? string_value_text(*path) : std::nullopt;
  // A path that is absent or unreadable in the outline is passed on as none; the refusal for
  // length stands either way.
  return LongContent{FileToolFailure{content_too_long_text(*chars, limit)},
                     resolve_key_path(path_text, call.unrestricted)};
}

}  // namespace

WriteState& write_state() {
  // Built on first use, in a way the language makes thread-safe, and shared by all tools in the
  // process. Lock state.mutex before touching the records.
  static WriteState state;
  return state;
}

std::uint64_t configured_chunk_limit() {
  const base::Result<config::AppConfig> loaded = config::load_app_config();
  // A configuration that fails to load does not stop the write; the fixed fallback limit is used
  // instead.
  if (!loaded) return CoreWriteTool::kFallbackChunkLimit;
  const std::optional<std::string>& model = loaded->runtime.default_model_id;
  // Without a default model the lookup is still made, with none as its argument. The view refers
  // to the string inside `loaded`, which outlives the call.
  return catalogue::tool_chunk_limit(model ? std::optional<std::string_view>(*model) : std::nullopt);
}

std::size_t count_lines(std::string_view text) {
  // Splits with kLineFeed, whereas run builds its diffs with kAnyBreak. The summary's line count
  // and the additions of a new file come from here.
  return base::diff::split_lines(text, base::diff::LineBreaks::kLineFeed).size();
}

// chunk_limit may be empty: run tests it before calling and then falls back to
// configured_chunk_limit.
CoreWriteTool::CoreWriteTool(std::string name, std::string description, ChunkLimit chunk_limit)
    : name_(std::move(name)), description_(std::move(description)), chunk_limit_(std::move(chunk_limit)) {}

CoreWriteTool::CoreWriteTool(const config::sections::ToolWriteConfig& section, ChunkLimit chunk_limit)
    : CoreWriteTool(section.tool_name, section.description, std::move(chunk_limit)) {}

nlohmann::json CoreWriteTool::definition() const {
  nlohmann::json parameters = {
      {"type", "object"},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "The absolute path to the file to write"}}},
        {"content",
         {{"type", "string"},
          {"description",
           "The content to write to the file. If the JSON contains newlines in this string value, they must "
           "be "
           "escaped as \\n. For very large files, you may split into multiple core_write calls using "
           "append=true to avoid model truncation."}}},
        {"append",
         {{"type", "boolean"},
          {"description",
           "If true, append content to the end of the file instead of overwriting. Defaults to false. Use "
           "this "
           "for chunked writes."}}}}},
      {"required", {"file_path", "content"}}};
  // append is optional, and the length limit is not part of the schema; the model learns its value
  // from the refusal text.
  return tool_definition(name_, description_, std::move(parameters));
}

std::string CoreWriteTool::key_path(std::string_view raw_args, bool unrestricted) const {
  // Parsed arguments give the path directly; otherwise it is looked for in the raw text by way of
  // the tool's own schema.
  auto args = parse_write_args(raw_args);
  if (args) return resolve_key_path(args->request.file_path, unrestricted);
  const nlohmann::json own = definition();
  return key_path_from_raw_args(name_, raw_args, &own, unrestricted);
}

ToolResult CoreWriteTool::run(const ToolCall& call) {
  // Fetched once per call, so both length checks below work with the same number.
  const std::uint64_t limit = chunk_limit_ ? chunk_limit_() : configured_chunk_limit();
  if (auto refused = refuse_long_content(call, limit)) {
    return finish_file_tool_call(*this, call, std::unexpected(std::move(refused->failure)),
                                 std::move(refused->key_path));
  }

  auto attempt = [&]() -> FileToolOutcome {
    auto args = parse_write_args(call.raw_args);
    if (!args) return std::unexpected(Failure{args.error().message, args_failure_data(call.raw_args)});
    const CoreWriteRequest& request = args->request;
    const std::string& file_path = request.file_path;
    const std::string& content = request.content;

    const std::size_t chars = base::unicode::char_count(content);
    // Catches what the outline could not decide. The limit counts characters, not bytes: "é"
    // counts as 1 though it takes 2 bytes.
    if (chars > limit) return std::unexpected(Failure{content_too_long_text(chars, limit)});

    auto target = inspect_file_target(file_path, call.unrestricted);
    if (!target) return std::unexpected(std::move(target.error()));
    const fs::path& path = target->path;
    const std::string& key = target->text;

    // Settled once, before anything is written, because the choice of write method and the closing
    // message still need to know whether the file was there at the start.
    const bool is_new = !target->exists();
    std::string diff_text;
    base::diff::LineCounts counts;
    if (is_new) {
      counts.additions = count_lines(content);
      diff_text =
          base::diff::change_lines(base::diff::diff_lines("", content, base::diff::LineBreaks::kAnyBreak));
    } else {
      // Applies to appends as well, since the old text is read whole for the diff in either mode.
      if (const auto refusal = refuse_target(*target, kMaxExistingFileSize)) {
        switch (*refusal) {
          case TargetRefusal::NotRegular:
            return std::unexpected(Failure{
                fmt::format("'{}' is not a regular file. Cannot write to special files.", file_path)});
          case TargetRefusal::TooLarge:
            return std::unexpected(Failure{fmt::format(
                "Existing file too large ({} bytes). Maximum file size for overwrite is {} bytes.",
                target->size, kMaxExistingFileSize)});
        }
      }
      const std::optional<std::string> existing = read_file(path);
      // An existing file that is not valid UTF-8 is refused, even for an append, because its text
      // would go into the diff.
      if (!existing || !base::unicode::is_valid_utf8(*existing)) {
        return std::unexpected(Failure{"Failed to read existing file"});
      }
      // Comes before the check for outside changes, so content equal to the file succeeds even if
      // its modification time has moved on; the record stays as it was. An append is never taken
      // as unchanged.
      if (!request.append && *existing == content) {
        ToolResult result;
        result.success = true;
        result.stdout_text = kUnchanged;
        result.response_summary = "0 lines (unchanged)";
        result.data = {{"content", kUnchanged},
                       {"metadata", {{"additions", 0}, {"removals", 0}}},
                       {"response_summary", "0 lines (unchanged)"}};
        return result;
      }
      {
        WriteState& state = write_state();
        auto guard = lock_recovering(state.mutex);
        // A path without a record passes: the check covers files this process has written before.
        if (const auto it = state.records.find(key); it != state.records.end()) {
          auto modified = file_modified_time(path);
          if (!modified) return std::unexpected(Failure{modified.error().message});
          // File time is compared with file time; written_at comes from the call's clock and
          // serves the message alone. With 100 s recorded, a file still at 100 s may be written
          // and one at 105 s is refused.
          if (*modified > it->second.modified_at) {
            return std::unexpected(Failure{fmt::format(
                "File '{}' has been modified externally since last write. Last write: {}, Current "
                "modification: {}",
                file_path, system_time_text(it->second.written_at), system_time_text(*modified))});
          }
        }
      }
      // The whole new text is needed because an append can alter the last old line: "a" plus "b\n"
      // becomes "ab\n", which is one line removed and one added.
      const std::string new_text = request.append ? *existing + content : content;
      const base::diff::LineDiff diff =
          base::diff::diff_lines(*existing, new_text, base::diff::LineBreaks::kAnyBreak);
      diff_text = base::diff::change_lines(diff);
      counts = base::diff::line_counts(diff);
    }

    const fs::path parent = path.parent_path();
    if (parent.empty()) {
      return std::unexpected(Failure{fmt::format("Invalid path '{}': missing parent directory", file_path)});
    }
    std::error_code ec;
    const fs::file_status parent_status = fs::status(parent, ec);
    if (ec || !fs::exists(parent_status)) {
      // create_directories resets ec when it succeeds, so an error left by the status query does
      // not carry over into the test below.
      fs::create_directories(parent, ec);
      if (ec) return std::unexpected(Failure{"Failed to create parent directories"});
    }

    // A whole text is written beside the file and renamed onto it, so a write that fails midway
    // leaves the old text.
    if (request.append && !is_new) {
      // Reached for files that existed at inspection. append=true on a missing path has is_new set
      // and takes the other branch, which creates the file.
      const AppendOutcome appended = append_to_existing(path, content);
      if (appended == AppendOutcome::kOpenFailed)
        return std::unexpected(Failure{"Failed to open file for append"});
      if (appended == AppendOutcome::kWriteFailed)
        return std::unexpected(Failure{"Failed to append to file"});
    } else if (!base::fs::rewrite_file(path, content)) {
      return std::unexpected(Failure{"Failed to write file"});
    }

    {
      // Must be read after the write. The time from before would make the tool's own change look
      // like an outside one and refuse the next call.
      auto modified = file_modified_time(path);
      WriteState& state = write_state();
      auto guard = lock_recovering(state.mutex);
      if (modified) {
        state.records[key] = WriteRecord{
            std::chrono::time_point_cast<std::chrono::nanoseconds>(call.clock.wall_now()), *modified};
      } else {
        // The text is written; failing now would make a retried append write it twice. Without
        // a modification time there is nothing to compare later, so the file is no longer
        // watched.
        state.records.erase(key);
        logging::log_warn(kWriteLogTarget, "Wrote '{}' but could not read its modification time: {}",
                          file_path, modified.error().message);
      }
    }

    // is_new is asked first, so an append that brought the file into being is reported as created.
    std::string message = is_new           ? fmt::format("Successfully created file: {}", file_path)
                          : request.append ? fmt::format("Successfully appended to file: {}", file_path)
                                           : fmt::format("Successfully updated file: {}", file_path);
    // Counts the lines passed in this call, not those of the resulting file: appending 3 lines to
    // a file of 100 gives "3 lines".
    std::string summary = fmt::format("{} lines", count_lines(content));
    ToolResult result;
    result.success = true;
    // message and summary are copied here and moved into the JSON just after, so this order has to
    // stay.
    result.stdout_text = message;
    result.response_summary = summary;
    result.data = {
        {"content", std::move(message)},
        {"metadata",
         {{"additions", counts.additions}, {"diff", std::move(diff_text)}, {"removals", counts.removals}}},
        {"response_summary", std::move(summary)}};
    return result;
  };

  return finish_file_tool_call(*this, call, attempt());
}

}  // namespace libdrov::llm::tools::builtin
