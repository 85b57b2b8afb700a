#include "llm/tools/builtin/core_edit.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/diff/line_diff.h"
#include "base/fs/replace_file.h"
#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/builtin/file_tool_call.h"
#include "llm/tools/path_policy.h"

namespace libdrov::llm::tools::builtin {
namespace fs = std::filesystem;
namespace {

using Failure = FileToolFailure;

// A line without its "\n" and one "\r" before it, and where its content ends in the text.
struct TextLine {
  std::string_view content;
  std::size_t begin;
  bool crlf;  // ended by "\r\n"
};

std::vector<TextLine> text_lines(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), start, false});
      break;
    }
    std::string_view line = text.substr(start, end - start);
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    lines.push_back({line, start, crlf});
    start = end + 1;
  }
  return lines;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// `replacement` with each "\n" not already after "\r" written as "\r\n".
std::string with_crlf(std::string_view replacement) {
  std::string out;
  out.reserve(replacement.size());
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] == '\n' && (i == 0 || replacement[i - 1] != '\r')) out.push_back('\r');
    out.push_back(replacement[i]);
  }
  return out;
}

// Whether the text has line breaks and every one of them is "\r\n".
bool only_crlf_breaks(std::string_view text) {
  bool any = false;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
    any = true;
  }
  return any;
}

// For each prefix of `pattern`, the length of its longest proper prefix that is also its suffix:
// the table that lets Knuth-Morris-Pratt go on after a mismatch without going back in the text.
template <typename Sequence>
std::vector<std::size_t> border_table(const Sequence& pattern) {
  std::vector<std::size_t> border(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  return border;
}

// Whether `needle` (not empty, `border` its table) occurs in `text`, in time linear in `text`.
bool contains(std::string_view text, std::string_view needle, const std::vector<std::size_t>& border) {
  std::size_t matched = 0;
  for (const char c : text) {
    while (matched > 0 && c != needle[matched]) matched = border[matched - 1];
    if (c == needle[matched]) ++matched;
    if (matched == needle.size()) return true;
  }
  return false;
}

// For each of `lines`, whether it is at least `min_size` bytes long and occurs in `text`. The
// lines go into an Aho-Corasick automaton that `text` runs through once, so the cost is linear
// in the lines' bytes and in `text`, not lines x |text|.
std::vector<bool> lines_within(const std::vector<std::string_view>& lines, std::size_t min_size,
                               std::string_view text) {
  constexpr std::uint32_t kRoot = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> child;  // (node << 8 | byte) -> node
  const auto key = [](std::uint32_t node, unsigned char byte) { return std::uint64_t{node} << 8 | byte; };
  std::vector<std::uint32_t> parent{kRoot};
  std::vector<unsigned char> byte{0};
  std::vector<std::uint32_t> depth{0};
  std::vector<std::uint32_t> end(lines.size(), kRoot);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() < min_size) continue;
    std::uint32_t node = kRoot;
    for (const char c : lines[i]) {
      const auto b = static_cast<unsigned char>(c);
      const auto [at, added] = child.try_emplace(key(node, b), static_cast<std::uint32_t>(parent.size()));
      if (added) {
        parent.push_back(node);
        byte.push_back(b);
        depth.push_back(depth[node] + 1);
      }
      node = at->second;
    }
    end[i] = node;
  }
  std::vector<bool> within(lines.size(), false);
  if (parent.size() == 1) return within;

  // Nodes by depth, so that a node's failure link is set after those of all shallower nodes.
  std::vector<std::uint32_t> order(parent.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });
  const auto step = [&](std::uint32_t node, unsigned char b) -> std::optional<std::uint32_t> {
    const auto at = child.find(key(node, b));
    if (at == child.end()) return std::nullopt;
    return at->second;
  };
  std::vector<std::uint32_t> fail(parent.size(), kRoot);
  for (const std::uint32_t node : order) {
    if (node == kRoot || parent[node] == kRoot) continue;
    std::uint32_t f = fail[parent[node]];
    std::optional<std::uint32_t> next = step(f, byte[node]);
    while (!next && f != kRoot) {
      f = fail[f];
      next = step(f, byte[node]);
    }
    fail[node] = next.value_or(kRoot);
  }

  // A node is reached when its text ends at some place in `text`; every node on its failure
  // chain ends there too, which the pass from the deepest nodes up hands on.
  std::vector<bool> reached(parent.size(), false);
  std::uint32_t state = kRoot;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    std::optional<std::uint32_t> next = step(state, b);
    while (!next && state != kRoot) {
      state = fail[state];
      next = step(state, b);
    }
    state = next.value_or(kRoot);
    reached[state] = true;
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (reached[*it]) reached[fail[*it]] = true;
  for (std::size_t i = 0; i < lines.size(); ++i) within[i] = lines[i].size() >= min_size && reached[end[i]];
  return within;
}

std::string not_found_message(std::string_view text, std::string_view old_string) {
  std::string message = "old_string not found in file";
  const std::vector<std::string> suggestions = similar_line_suggestions(text, old_string);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean one of these? (Check indentation carefully):\n";
    for (std::size_t i = 0; i < suggestions.size(); ++i)
      message += fmt::format("  {}. \"{}\"\n", i + 1, suggestions[i]);
  }
  return message;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  // A read error surfaces as an exception from the stream buffer; it is a failed read here.
  try {
    std::string text;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

CoreEditTool::CoreEditTool(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

CoreEditTool::CoreEditTool(const config::sections::ToolEditConfig& section)
    : CoreEditTool(section.tool_name, section.description) {}

nlohmann::json CoreEditTool::definition() const {
  nlohmann::json parameters = {
      {"type", "object"},
      {"properties",
       {{"file_path",
         {{"type", "string"},
          {"description",
           "The path to the file to modify (will be converted to absolute path). Must be within current "
           "working directory."}}},
        {"old_string",
         {{"type", "string"},
          {"description",
           "The text to replace (must be unique within the file). Leave empty when creating a new file."}}},
        {"new_string",
         {{"type", "string"},
          {"description",
           "The edited text to replace the old_string with. Leave empty to delete content."}}}}},
      {"required", {"file_path"}}};
  return tool_definition(name_, description_, std::move(parameters));
}

std::string CoreEditTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_edit_args(raw_args);
  if (args) return resolve_key_path(args->request.file_path, unrestricted);
  const nlohmann::json own = definition();
  return key_path_from_raw_args(name_, raw_args, &own, unrestricted);
}

ToolResult CoreEditTool::run(const ToolCall& call) {
  auto attempt = [&]() -> FileToolOutcome {
    auto args = parse_edit_args(call.raw_args);
    if (!args) return std::unexpected(Failure{args.error().message, args_failure_data(call.raw_args)});
    const CoreEditRequest& request = args->request;
    const std::string& file_path = request.file_path;
    auto target = inspect_file_target(file_path, call.unrestricted);
    if (!target) return std::unexpected(std::move(target.error()));
    const fs::path& path = target->path;
    const std::string& path_string = target->text;
    if (target->type == FileTarget::Type::Directory) {
      return std::unexpected(
          Failure{fmt::format("Path '{}' is a directory, not a file. Cannot edit directories.", file_path)});
    }

    std::string old_text;
    std::string new_text;
    if (request.old_string.empty()) {
      if (request.new_string.empty()) {
        ToolResult result;
        result.success = true;
        result.stdout_text = "0 lines";
        result.response_summary = "0 lines";
        result.data = {{"file_path", file_path},
                       {"success", false},
                       {"is_error", true},
                       {"replacements", 0},
                       {"response_summary", "0 lines"}};
        return result;
      }
      if (target->exists())
        return std::unexpected(Failure{fmt::format("File already exists: {}", file_path)});
      new_text = request.new_string;
    } else {
      if (!target->exists()) return std::unexpected(Failure{fmt::format("File not found: {}", file_path)});
      if (const auto refusal = refuse_target(*target, kMaxEditableFileSize)) {
        switch (*refusal) {
          case TargetRefusal::NotRegular:
            return std::unexpected(
                Failure{fmt::format("'{}' is not a regular file. Cannot edit special files.", file_path)});
          case TargetRefusal::TooLarge:
            return std::unexpected(
                Failure{fmt::format("File too large ({} bytes). Maximum editable file size is {} bytes.",
                                    target->size, kMaxEditableFileSize)});
        }
      }

      {
        SharedReadTracker& shared = read_tracker();
        auto guard = lock_recovering(shared.mutex);
        if (!was_read(shared.tracker, path_string)) {
          return std::unexpected(Failure{fmt::format(
              "File '{}' has not been read. Use the 'view' tool to read the file before editing it.",
              file_path)});
        }
        if (const auto read_at = read_time(shared.tracker, path_string)) {
          auto modified = file_modified_time(path);
          if (!modified) return std::unexpected(Failure{modified.error().message});
          if (*modified > *read_at) {
            return std::unexpected(Failure{fmt::format(
                "File '{}' has been modified since it was last read. Please re-read the file before editing.",
                file_path)});
          }
        }
      }

      std::optional<std::string> text = read_file(path);
      // An edit writes the whole text back, so a file that is not UTF-8 is refused rather than
      // rewritten with replacement characters.
      if (!text || !base::unicode::is_valid_utf8(*text))
        return std::unexpected(Failure{"Failed to read file"});
      old_text = std::move(*text);

      const std::size_t occurrences = count_occurrences(old_text, request.old_string);
      if (occurrences > 1) {
        return std::unexpected(Failure{
            fmt::format("old_string found {} times. It must be unique. Add more context to make it unique.",
                        occurrences)});
      }
      if (occurrences == 1) {
        const std::size_t at = old_text.find(request.old_string);
        // A model writes line feeds; in a file whose lines all end in "\r\n" the replacement's
        // line breaks follow the file, so that it does not end up with mixed ones.
        new_text = old_text;
        new_text.replace(at, request.old_string.size(),
                         only_crlf_breaks(old_text) ? with_crlf(request.new_string) : request.new_string);
      } else {
        std::optional<LineBlock> block;
        if (!request.new_string.empty()) block = match_ignoring_indentation(old_text, request.old_string);
        if (!block) return std::unexpected(Failure{not_found_message(old_text, request.old_string)});
        // The matched lines are replaced where they stand; in a file whose lines end in "\r\n"
        // (the block's last one, or all when the block ends the file) the replacement's line
        // breaks follow the file.
        const bool crlf = old_text.compare(block->end, 2, "\r\n") == 0 ||
                          (block->end == old_text.size() && only_crlf_breaks(old_text));
        const std::string replacement = crlf ? with_crlf(request.new_string) : request.new_string;
        new_text = old_text.substr(0, block->begin) + replacement + old_text.substr(block->end);
      }
    }

    if (new_text == old_text)
      return std::unexpected(Failure{"New content is the same as old content. No changes made."});
    EditDiff diff = unified_diff(old_text, new_text, file_path);

    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec)
        return std::unexpected(Failure{fmt::format("Failed to create directory: {}", path_text(parent))});
    }
    // Written beside the file and renamed onto it, so a write that fails midway leaves the old text.
    if (!base::fs::rewrite_file(path, new_text)) return std::unexpected(Failure{"Failed to write file"});
    {
      SharedReadTracker& shared = read_tracker();
      auto guard = lock_recovering(shared.mutex);
      record_read(shared.tracker, path_string);
    }

    std::string summary = fmt::format("{} lines", diff.additions + diff.removals);
    ToolResult result;
    result.success = true;
    result.response_summary = summary;
    result.data = {{"file_path", file_path},    {"success", true},
                   {"is_error", false},         {"replacements", 1},
                   {"diff", diff.text},         {"additions", diff.additions},
                   {"removals", diff.removals}, {"response_summary", std::move(summary)}};
    result.stdout_text = std::move(diff.text);
    return result;
  };

  return finish_file_tool_call(*this, call, attempt());
}

std::optional<LineBlock> match_ignoring_indentation(std::string_view text, std::string_view old_string) {
  if (base::unicode::trim(old_string).empty()) return std::nullopt;
  // Lines are compared by a number per distinct trimmed text of `old_string`; a line of the file
  // that is none of them gets kOtherLine. Knuth-Morris-Pratt over those numbers then finds every
  // run, overlapping ones too, in one pass: a comparison of each window would cost
  // lines(text) x lines(old_string), and both come from the model.
  constexpr std::size_t kOtherLine = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t> ids;
  std::vector<std::size_t> pattern;
  for (const TextLine& line : text_lines(old_string)) {
    const std::size_t next_id = ids.size();
    pattern.push_back(ids.try_emplace(base::unicode::trim(line.content), next_id).first->second);
  }
  const std::vector<std::size_t> border = border_table(pattern);
  const std::vector<TextLine> lines = text_lines(text);
  std::optional<LineBlock> found;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto id = ids.find(base::unicode::trim(lines[i].content));
    const std::size_t line = id == ids.end() ? kOtherLine : id->second;
    while (matched > 0 && line != pattern[matched]) matched = border[matched - 1];
    if (line == pattern[matched]) ++matched;
    if (matched < pattern.size()) continue;
    if (found) return std::nullopt;
    const TextLine& first = lines[i + 1 - pattern.size()];
    found = LineBlock{first.begin, lines[i].begin + lines[i].content.size()};
    matched = border[matched - 1];
  }
  return found;
}

std::vector<std::string> similar_line_suggestions(std::string_view text, std::string_view old_string) {
  std::vector<std::string> suggestions;
  const std::string_view needle = base::unicode::trim(old_string);
  if (needle.empty()) return suggestions;
  const std::vector<TextLine> lines = text_lines(text);
  std::vector<std::string_view> trimmed;
  trimmed.reserve(lines.size());
  std::size_t longest = 0;
  for (const TextLine& line : lines) {
    trimmed.push_back(base::unicode::trim(line.content));
    longest = std::max(longest, trimmed.back().size());
  }
  // Both tests run once over each text, not once per line over the needle: a line is found in
  // the needle by one pass of the needle through all lines of more than 5 bytes, and the needle
  // in a line by Knuth-Morris-Pratt, whose table is built only when some line is long enough.
  const std::vector<bool> within_needle = lines_within(trimmed, 6, needle);
  const std::vector<std::size_t> needle_border =
      longest >= needle.size() ? border_table(needle) : std::vector<std::size_t>{};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool similar =
        (trimmed[i].size() >= needle.size() && contains(trimmed[i], needle, needle_border)) ||
        within_needle[i];
    if (!similar) continue;
    bool seen = false;
    for (const std::string& s : suggestions) seen = seen || s == lines[i].content;
    if (seen) continue;
    suggestions.emplace_back(lines[i].content);
    if (suggestions.size() == 5) break;
  }
  return suggestions;
}

EditDiff unified_diff(std::string_view old_text, std::string_view new_text, std::string_view name) {
  const base::diff::LineDiff diff =
      base::diff::diff_lines(old_text, new_text, base::diff::LineBreaks::kLineFeed);
  const base::diff::LineCounts counts = base::diff::line_counts(diff);
  EditDiff out;
  out.text = fmt::format("diff --git a/{0} b/{0}\n--- a/{0}\n+++ b/{0}\n", name);
  out.text += base::diff::unified_hunks(diff, 2);
  out.additions = counts.additions;
  out.removals = counts.removals;
  return out;
}

}  // namespace libdrov::llm::tools::builtin
