/*
 * Answers a view call by turning a path and an optional line window into numbered text, with JSON
 * data beside it. run parses the arguments, has the path inspected, then settles missing files,
 * images and refused targets in that order before it enters the read in the shared tracker and
 * loads the file whole. The text is split into views, and the window asked for is copied out line
 * by line. Early returns in run pass through the same finishing call as a full result.
 * suggest_similar_files supplies the names offered for a missing file, while tail_output_summary
 * stands apart from this path.
 */
#include "llm/tools/builtin/core_view.h"

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text/display_width.h"
#include "base/text/truncate.h"
#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/file_tool_call.h"
#include "llm/tools/path_policy.h"

namespace libdrov::llm::tools::builtin {
namespace fs = std::filesystem;
namespace {

// Counted in lines. The schema text in definition() names the same 2000, so the two must change
// together.
constexpr std::uint64_t kDefaultLimit = 2000;
// Counted in bytes of one line after invalid UTF-8 has been replaced; the line number in front is
// not included.
constexpr std::size_t kMaxLineBytes = 2000;
constexpr std::size_t kPreviewColumns = 80;
// Entries must be lower case and without the dot, since is_image_extension lower-cases its
// argument and compares for equality.
constexpr std::array<std::string_view, 10> kImageExtensions = {"png", "jpg", "jpeg", "gif",  "bmp",
                                                               "svg", "ico", "webp", "tiff", "tif"};

using Failure = FileToolFailure;

// The extension of the last component: the text after its last ".", when that "." is not the
// name's first character; none for "..", for a name without one, and for a name ending in ".".
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The last dot counts: "a.tar.gz" gives "gz", while ".bashrc" has its only dot at 0 and gives
  // none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_image_extension(std::string_view extension) {
  // A name such as "photo." reaches this point with an empty extension and is treated as no image.
  if (extension.empty()) return false;
  const std::string lower = base::unicode::to_lower(extension);
  for (std::string_view known : kImageExtensions) {
    if (lower == known) return true;
  }
  return false;
}

std::string file_type_text(const FileTarget& target) {
  // is_symlink is a fixed part of the text, not looked up. A target that is neither a regular file
  // nor a directory shows false in all three places.
  return fmt::format("FileType {{ is_file: {}, is_dir: {}, is_symlink: false, .. }}",
                     target.type == FileTarget::Type::Regular, target.type == FileTarget::Type::Directory);
}

// The number of characters two texts share from the start (or, with `from_end`, from the end).
std::size_t shared_chars(std::string_view a, std::string_view b, bool from_end) {
  // Whole characters are compared, so a multi-byte one counts once and is never split. For
  // "config.h" and "confix.h" the count is 5 from the start ("confi") and 2 from the end (".h").
  std::size_t count = 0;
  while (!a.empty() && !b.empty()) {
    std::string_view ca, cb;
    if (from_end) {
      // Flooring the index of the last byte finds where the last character starts; the loop
      // condition keeps size() - 1 from wrapping on an empty text.
      ca = a.substr(base::unicode::floor_char_boundary(a, a.size() - 1));
      cb = b.substr(base::unicode::floor_char_boundary(b, b.size() - 1));
    } else {
      ca = a.substr(0, base::unicode::ceil_char_boundary(a, 1));
      cb = b.substr(0, base::unicode::ceil_char_boundary(b, 1));
    }
    if (ca != cb) break;
    ++count;
    if (from_end) {
      a.remove_suffix(ca.size()), b.remove_suffix(cb.size());
    } else {
      a.remove_prefix(ca.size()), b.remove_prefix(cb.size());
    }
  }
  return count;
}

// The message repeats the path as the call gave it, but the search for neighbours needs the
// resolved one, whose parent directory can be listed.
std::string not_found_message(std::string_view file_path, const fs::path& resolved) {
  std::string message = fmt::format("File not found: {}", file_path);
  const std::vector<std::string> candidates = suggest_similar_files(resolved);
  if (!candidates.empty()) {
    message += "\n\nDid you mean one of these?";
    for (std::size_t i = 0; i < candidates.size(); ++i)
      message += fmt::format("\n  {}. {}", i + 1, candidates[i]);
  }
  return message;
}

// The whole file, or none when it cannot be opened (`opened` false) or read.
std::optional<std::string> read_all(const fs::path& path, bool& opened) {
  std::ifstream in(path, std::ios::binary);
  opened = in.is_open();
  if (!opened) return std::nullopt;
  // A read error surfaces as an exception from the stream buffer; it is a failed read here.
  try {
    std::string text;
    char chunk[1 << 16];
    // The last read normally comes up short and sets the fail state, so gcount() must be tested
    // too or the tail would be lost. A file of 70000 bytes arrives as 65536, then 4464, then a
    // read of 0 that ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Reaching the end of the file also leaves the stream failed; bad() singles out a real read
    // error.
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The lines as core_view counts them: split at "\n", without it and without one "\r" before it;
// a last piece without "\n" is a line when it is not empty.
std::vector<std::string_view> view_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb" gives "a" and "b", "\n" gives
  // one empty line, and an empty text gives none. A last piece without "\n" keeps its "\r".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Text as the model reads it: invalid UTF-8 is shown with U+FFFD rather than refused.
std::string shown(std::string_view text) {
  return base::unicode::is_valid_utf8(text) ? std::string(text) : base::unicode::from_utf8_lossy(text);
}

nlohmann::json view_data(std::string content, std::string content_original, std::string filepath,
                         std::string preview, std::string summary) {
  // `content` is what the call shows, numbered and cut to the window; `content_original` carries
  // the file's text without numbers, and is empty for an image.
  nlohmann::json data = nlohmann::json::object();
  data["content"] = std::move(content);
  data["metadata"] = {{"content_original", std::move(content_original)},
                      {"filepath", std::move(filepath)},
                      {"preview", std::move(preview)}};
  data["response_summary"] = std::move(summary);
  return data;
}

ToolResult success_result(std::string stdout_text, std::string summary, nlohmann::json data) {
  ToolResult result;
  result.success = true;
  result.stdout_text = std::move(stdout_text);
  result.response_summary = std::move(summary);
  result.data = std::move(data);
  return result;
}

}  // namespace

CoreViewTool::CoreViewTool(std::string name, std::string description, std::uint64_t max_file_size)
    : name_(std::move(name)), description_(std::move(description)), max_file_size_(max_file_size) {}

CoreViewTool::CoreViewTool(const config::sections::ToolViewConfig& section)
    : CoreViewTool(section.tool_name, section.description, section.max_file_size) {}

nlohmann::json CoreViewTool::definition() const {
  // The offset is 0-based while the printed line numbers start at 1. Just file_path is required;
  // run fills in 0 and kDefaultLimit for the other two.
  nlohmann::json parameters = {
      {"type", "object"},
      {"properties",
       {{"file_path",
         {{"type", "string"},
          {"description",
           "The path to the file to view (will be converted to absolute path). Must be within current "
           "working directory."}}},
        {"offset",
         {{"type", "integer"},
          {"description", "Optional line number to start reading from (0-based). Defaults to 0."}}},
        {"limit",
         {{"type", "integer"}, {"description", "Optional number of lines to read. Defaults to 2000."}}}}},
      {"required", {"file_path"}}};
  return tool_definition(name_, description_, std::move(parameters));
}

std::string CoreViewTool::key_path(std::string_view raw_args, bool unrestricted) const {
  // Arguments that do not parse still need a key, so the path is then sought in the raw text with
  // the help of this tool's own schema.
  auto args = parse_view_args(raw_args);
  if (args) return resolve_key_path(args->request.file_path, unrestricted);
  const nlohmann::json own = definition();
  return key_path_from_raw_args(name_, raw_args, &own, unrestricted);
}

ToolResult CoreViewTool::run(const ToolCall& call) {
  // The work sits in a lambda so that each return inside it, failure or success, still goes
  // through finish_file_tool_call below.
  auto attempt = [&]() -> FileToolOutcome {
    auto args = parse_view_args(call.raw_args);
    if (!args) return std::unexpected(Failure{args.error().message, args_failure_data(call.raw_args)});
    const CoreViewRequest& request = args->request;
    auto target = inspect_file_target(request.file_path, call.unrestricted);
    if (!target) return std::unexpected(std::move(target.error()));
    const fs::path& path = target->path;
    const std::string& path_string = target->text;
    // Tested before the extension, so a missing "a.png" is reported as not found and not as an
    // image.
    if (!target->exists()) return std::unexpected(Failure{not_found_message(request.file_path, path)});

    // Images are answered before the size check and before the tracker, so a large one still gets
    // the notice and no image is entered as read.
    if (const auto extension = extension_of(path); extension && is_image_extension(*extension)) {
      std::string notice = fmt::format(
          "This is an image file: {}\n\nImage files cannot be displayed as text. The file has extension: {}",
          path_string, *extension);
      nlohmann::json data = view_data(
          notice, "", path_string, fmt::format("[Image file: {}]", path_text(path.filename())), "Image file");
      return success_result(std::move(notice), "Image file", std::move(data));
    }

    // Must come before the open: opening a FIFO for reading can block until a writer appears, and
    // read_all holds the whole file in memory, which the size limit bounds.
    if (const auto refusal = refuse_target(*target, max_file_size_)) {
      switch (*refusal) {
        case TargetRefusal::NotRegular:
          return std::unexpected(
              Failure{fmt::format("'{}' is not a regular file (type: {}). Cannot view special files.",
                                  request.file_path, file_type_text(*target))});
        case TargetRefusal::TooLarge:
          return std::unexpected(Failure{fmt::format("File too large ({} bytes). Maximum size is {} bytes.",
                                                     target->size, max_file_size_)});
      }
    }

    {
      // The entry is keyed by the resolved text of the path, not by what the call passed. The
      // block ends the lock before the file is read, so slow I/O does not hold up other users of
      // the tracker.
      SharedReadTracker& shared = read_tracker();
      auto guard = lock_recovering(shared.mutex);
      record_read(shared.tracker, path_string);
    }

    bool opened = false;
    const std::optional<std::string> text = read_all(path, opened);
    if (!opened) return std::unexpected(Failure{"Failed to open file"});
    if (!text) return std::unexpected(Failure{"Failed to read file"});

    // These are views into *text, so `text` has to stay alive and unchanged until the window is
    // built.
    const std::vector<std::string_view> lines = view_lines(*text);
    const std::uint64_t offset = request.offset.value_or(0);
    const std::uint64_t limit = request.limit.value_or(kDefaultLimit);
    // Strictly greater: for a file of 3 lines, offset 4 ends here, while offset 3 goes on with
    // nothing available and yields "0 lines" with an empty preview. An empty file at offset 0
    // takes that second way too.
    if (offset > lines.size()) {
      nlohmann::json data =
          view_data("", shown(*text), path_string, "(empty or offset beyond file)", "0 lines");
      return success_result("", "0 lines", std::move(data));
    }

    // Cannot wrap, because the check above leaves offset at or below the number of lines.
    const std::size_t available = lines.size() - static_cast<std::size_t>(offset);
    const std::size_t count = limit < available ? static_cast<std::size_t>(limit) : available;
    // Checked once for the whole file, so that lines of a valid one are copied without a check for
    // each.
    const bool valid = base::unicode::is_valid_utf8(*text);
    std::string content;
    std::string first_line;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view raw = lines[offset + i];
      std::string line = valid ? std::string(raw) : base::unicode::from_utf8_lossy(raw);
      // The cut follows the UTF-8 replacement because U+FFFD takes three bytes and can make a line
      // longer than it was in the file.
      if (line.size() > kMaxLineBytes) line = base::text::truncate_to_byte_count(line, kMaxLineBytes);
      // With offset 10, the first line shown is numbered 11.
      fmt::format_to(std::back_inserter(content), "{}", offset + 1 + i);
      content.append("  ").append(line).push_back('\n');
      if (i == 0) first_line = std::move(line);
    }
    if (count < available) {
      fmt::format_to(std::back_inserter(content),
                     "\n(File has more lines. Use 'offset' parameter to read beyond line {})",
                     offset + limit);
    }
    std::string preview =
        count == 0 ? std::string() : base::text::truncate_graphemes(first_line, kPreviewColumns);
    // The span is 1-based and inclusive: offset 10 with 5 lines shown passes 11 and 15.
    std::string summary = count == 0 ? std::string("0 lines") : line_span_text(offset + 1, offset + count);
    // content and summary are copied here because both are moved into the result on the next line.
    nlohmann::json data = view_data(content, shown(*text), path_string, std::move(preview), summary);
    return success_result(std::move(content), std::move(summary), std::move(data));
  };

  return finish_file_tool_call(*this, call, attempt());
}

std::string tail_output_summary(std::string_view text) {
  constexpr std::size_t kTail = 16 * 1024;
  if (text.size() > kTail) {
    // Starting at white space keeps the first word whole, so the summary of the tail is a
    // suffix of the summary of the whole; it is the same once it is 300 characters long.
    const std::size_t from = text.find_first_of(" \t\n\r", text.size() - kTail);
    if (from != std::string_view::npos) {
      std::string summary = default_output_summary(text.substr(from));
      // A shorter summary does not show that the tail was enough, so the whole text is summarised
      // instead, as it is when the tail has no white space.
      if (base::unicode::char_count(summary) >= 300) return summary;
    }
  }
  return default_output_summary(text);
}

std::vector<std::string> suggest_similar_files(const fs::path& path) {
  std::vector<std::string> candidates;
  const fs::path name = path.filename();
  // A path ending in a slash has an empty file name, which leaves nothing to compare.
  if (name.empty() || name == "." || name == "..") return candidates;
  const std::string target = base::unicode::to_lower(path_text(name));
  const fs::path directory = path.parent_path();
  if (directory.empty()) return candidates;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string entry = base::unicode::to_lower(path_text(it->path().filename()));
    if (entry == target) continue;
    const std::size_t shorter = std::min(entry.size(), target.size());
    // With one or two bytes a single shared character would already weigh too much in the ratio
    // below.
    if (shorter < 3) continue;
    const std::size_t prefix = shared_chars(entry, target, false);
    const std::size_t suffix = shared_chars(entry, target, true);
    // "main.cpp" against "main.hpp" shares 5 at the start and 2 at the end, 7 / 8, and is kept;
    // "abcd" against "abxy" gives exactly 0.5 and is not. The two counts may overlap, so the ratio
    // can exceed 1.
    if (static_cast<double>(prefix + suffix) / static_cast<double>(shorter) <= 0.5) continue;
    std::error_code canonical_ec;
    // canonical follows symbolic links, so the path offered may differ from the entry's name; a
    // dangling link fails here and is left out.
    const fs::path canonical = fs::canonical(directory / it->path().filename(), canonical_ec);
    if (!canonical_ec) candidates.push_back(path_text(canonical));
  }
  // These are the first five found, not the five closest, since nothing is sorted by the ratio.
  if (candidates.size() > 5) candidates.resize(5);
  return candidates;
}

}  // namespace libdrov::llm::tools::builtin
