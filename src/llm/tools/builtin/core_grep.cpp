/*
 * Searches file contents for a regex or literal text, first through rg and, when that gives no
 * usable answer, by walking the tree and matching lines with RE2. Both searches fill the same
 * per-file record of matched and context lines and count matches to just past the limit, which is
 * how truncation is detected. assemble then sorts the files newest first and cuts a window of
 * context for each match. run chooses between the searches and renders the result as a short text
 * listing and as full JSON data.
 */
#include "llm/tools/builtin/core_grep.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "base/fs/read_file.h"
#include "base/glob/glob.h"
#include "base/text/redact_secrets.h"
#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/rg_process.h"
#include "llm/tools/builtin/search_walk.h"
#include "llm/tools/builtin/tool_failure.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::builtin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "libdrov::llm::tools::builtin::core_grep";
// Applies to the native search; rg is given no size limit.
constexpr std::uintmax_t kMaxFileBytes = 1048576;
// Bounds the text listing alone; the JSON data carries each match that was kept.
constexpr std::size_t kListedMatches = 50;

// The lines of one file that a search saw: matches and the context printed around them.
struct FileLines {
  std::string relative;
  FileStamp stamp;
  // Keyed by line number, so overlapping windows share one entry and a gap in the numbers shows
  // where a window ends. A match past the limit is stored with false and serves as context.
  std::map<std::uint64_t, std::pair<std::string, bool>> lines;  // number -> (text, is match)
};

// Each match with its window of context: the run of lines that the search saw around it, at most
// `context_before` lines before and `context_after` after, so the window never passes the file's
// end. The match is written "{n}:{text}" and its context "{n}-{text}" when context was asked for.
void collect_matches(const FileLines& file, const CoreGrepRequest& req, std::vector<GrepMatch>& out,
                     std::uint64_t cap) {
  const bool with_context = req.context_after != 0 || req.context_before != 0;
  for (const auto& [n, entry] : file.lines) {
    if (!entry.second) continue;
    if (out.size() >= cap) return;
    GrepMatch m;
    m.path = file.relative;
    m.line_number = n;
    std::uint64_t lo = n;
    while (lo > 1 && n - (lo - 1) <= req.context_before && file.lines.contains(lo - 1)) --lo;
    std::uint64_t hi = n;
    while ((hi + 1) - n <= req.context_after && file.lines.contains(hi + 1)) ++hi;
    m.start_row_num = lo;
    m.end_row_num = hi;
    if (!with_context) {
      m.line = entry.first;
    } else {
      for (std::uint64_t k = lo; k <= hi; ++k) {
        if (k != lo) m.line += '\n';
        m.line += std::to_string(k) + (k == n ? ":" : "-") + file.lines.at(k).first;
      }
    }
    out.push_back(std::move(m));
  }
}

GrepOutput assemble(std::vector<FileLines> files, const CoreGrepRequest& req, std::uint64_t limit,
                    std::uint64_t counted) {
  // The limit was already applied in search order, so this sorts the kept matches and does not
  // choose them. Equal times fall back to the path, which keeps the order repeatable.
  std::stable_sort(files.begin(), files.end(), [](const FileLines& a, const FileLines& b) {
    if (a.stamp.seconds != b.stamp.seconds) return a.stamp.seconds > b.stamp.seconds;
    if (a.stamp.nanos != b.stamp.nanos) return a.stamp.nanos > b.stamp.nanos;
    return a.relative < b.relative;
  });
  GrepOutput out;
  out.pattern = req.pattern;
  for (const FileLines& f : files) collect_matches(f, req, out.matches, limit);
  // The number of matches returned, not of those seen: with a limit of 100 and 101 counted, the
  // total is 100 and truncated is true.
  out.total_count = out.matches.size();
  out.truncated = counted > limit;
  return out;
}

// Drops one "\n" and then one "\r", so "a\r\n" becomes "a", in line with how native_grep splits
// lines.
std::string strip_line_end(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Collects 6 bits per character and emits a byte whenever 8 are there; bits is the number of
// unread bits minus 8. For "TWE=", T and W give 12 bits, so bits is 4 and 1238 >> 4 is 77, "M"; E
// then completes 97, "a". Padding and other characters outside the alphabet are skipped, not
// rejected. The high bits that value loses by shifting were already emitted.
std::string base64_decode(std::string_view in) {
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : in) {
    int d = -1;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    if (c >= '0' && c <= '9') d = c - '0' + 52;
    if (c == '+') d = 62;
    if (c == '/') d = 63;
    if (d < 0) continue;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((value >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// rg's {"text": ...} or {"bytes": base64} as raw bytes.
std::optional<std::string> rg_data_bytes(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  if (auto t = v.find("text"); t != v.end() && t->is_string()) return t->get<std::string>();
  if (auto b = v.find("bytes"); b != v.end() && b->is_string()) return base64_decode(b->get<std::string>());
  return std::nullopt;
}

// Names and defaults must agree with what parse_grep_args reads, since run takes its request from
// there.
nlohmann::json grep_schema() {
  nlohmann::json props = nlohmann::json::object();
  props["pattern"] = {{"type", "string"},
                      {"description", "The regex pattern or literal text to search for in file contents"}};
  props["literal_text"] = {
      {"type", "boolean"},
      {"default", false},
      {"description",
       "If true, treats pattern as literal text (no regex interpretation). Recommended for "
       "non-regex users."}};
  props["path"] = {
      {"type", "string"},
      {"description", "The directory path to start the search from. Defaults to current working directory."}};
  props["include"] = {{"type", "string"},
                      {"description",
                       "Glob pattern to filter which files to search (e.g., '*.rs', '*.{js,ts}'). If not "
                       "specified, searches all files."}};
  props["context_after"] = {{"type", "integer"},
                            {"default", 0},
                            {"description", "Number of lines to show after each match (like grep -A)"}};
  props["context_before"] = {{"type", "integer"},
                             {"default", 0},
                             {"description", "Number of lines to show before each match (like grep -B)"}};
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"pattern"}}};
}

}  // namespace

std::optional<GrepOutput> rg_grep(const CoreGrepRequest& req, const fs::path& root, std::uint64_t limit,
                                  std::stop_token stop) {
  // --no-config keeps a user's rg configuration file from changing the search or its output, and
  // --json gives one event per line for the callback below.
  std::vector<std::string> args = {"--no-config", "--json"};
  if (req.literal_text) args.emplace_back("--fixed-strings");
  if (req.include) args.push_back("--glob=" + *req.include);
  if (req.context_after != 0) args.push_back("--after-context=" + std::to_string(req.context_after));
  if (req.context_before != 0) args.push_back("--before-context=" + std::to_string(req.context_before));
  // Ends the options, so a pattern that starts with "-" is not read as one.
  args.emplace_back("--");
  args.push_back(req.pattern);
  args.push_back(root.string());

  std::error_code ec;
  // A process cannot start in a file, so a file root uses its parent directory. The parent of a
  // bare file name is an empty path, which becomes "." below.
  const fs::path cwd = fs::is_directory(root, ec) ? root : root.parent_path();
  std::vector<FileLines> files;
  std::uint64_t counted = 0;
  bool cut = false;  // one match past the limit was seen; stop at the end of its file
  const fs::path rg_dir = cwd.empty() ? fs::path(".") : cwd;
  auto run = run_rg(args, rg_dir, kRgTimeLimit, stop, [&](std::string_view line) {
    // Parsing without exceptions yields a discarded value for a malformed line; it is not an
    // object, so the line is skipped.
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) return true;
    const auto type = event.find("type");
    const auto data = event.find("data");
    if (type == event.end() || !type->is_string() || data == event.end() || !data->is_object()) return true;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "begin") {
      auto path = rg_data_bytes(data->value("path", nlohmann::json()));
      if (!path) return true;
      FileLines f;
      f.relative = relative_path_text(fs::path(*path), root);
      f.stamp = stat_follow(fs::path(*path));
      files.push_back(std::move(f));
      return true;
    }
    if (kind == "end") return !cut;
    // files.back() below needs a file opened by an earlier "begin" event; other kinds of event are
    // ignored.
    if ((kind != "match" && kind != "context") || files.empty()) return true;
    auto text = rg_data_bytes(data->value("lines", nlohmann::json()));
    const auto number = data->find("line_number");
    if (!text || number == data->end() || !number->is_number_unsigned()) return true;
    const bool is_match = kind == "match";
    if (is_match) {
      ++counted;
      if (counted > limit) cut = true;
    }
    // The lossy conversion matters because the text ends up in JSON, which nlohmann refuses to
    // serialize when it is not valid UTF-8.
    files.back().lines[number->get<std::uint64_t>()] = {
        base::unicode::from_utf8_lossy(strip_line_end(std::move(*text))), is_match && counted <= limit};
    return true;
  });
  // Exit code 2 is rg's error status, and whatever it printed before the error is dropped. Finding
  // no match also returns nothing, so the caller searches again natively before it reports zero
  // matches.
  if (!run || run->exit_code == 2 || run->timed_out || counted == 0) return std::nullopt;
  return assemble(std::move(files), req, limit, counted);
}

base::Result<GrepOutput> native_grep(const CoreGrepRequest& req, const fs::path& root, std::uint64_t limit,
                                     std::stop_token stop) {
  RE2::Options options;
  // RE2 would otherwise write a bad pattern to its own log; the failure is returned to the caller
  // instead.
  options.set_log_errors(false);
  options.set_literal(req.literal_text);
  const RE2 re(req.pattern, options);
  if (!re.ok()) {
    return base::fail(req.literal_text ? "Failed to compile literal pattern"
                                       : "Failed to compile regex pattern");
  }
  std::optional<base::glob::PathGlob> include;
  if (req.include) {
    auto g = base::glob::PathGlob::compile(*req.include);
    if (!g) return std::unexpected(std::move(g.error()));
    include = std::move(*g);
  }
  // A model looking for where a key it saw is used searches for the key itself.
  logging::log_info(kTarget, "Starting native grep in '{}' for pattern '{}' (literal: {})", path_text(root),
                    base::text::redact_secrets(req.pattern), req.literal_text);

  std::vector<FileLines> files;
  std::uint64_t counted = 0;
  auto search_file = [&](const fs::path& path, std::string relative) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // Checked before reading, so a large file is never loaded. If the size cannot be had, the read
    // below decides.
    if (!ec && size > kMaxFileBytes) {
      logging::log_debug(kTarget, "Skipping large file ({} bytes): {}", size, path_text(path));
      return;
    }
    // A file that grew past the limit while it was read is not searched either.
    const base::Result<std::string> read = base::fs::read_file(path, kMaxFileBytes);
    const std::string_view content = read ? std::string_view(*read) : std::string_view();
    // A NUL byte is taken as the sign of a binary file. Unlike the rg path, text that is not valid
    // UTF-8 is skipped whole rather than converted, and the same debug line covers all three
    // cases.
    if (!read || content.find('\0') != std::string_view::npos || !base::unicode::is_valid_utf8(content)) {
      logging::log_debug(kTarget, "  Failed to read file: {}", path_text(path));
      return;
    }
    // Views into the buffer held by read, so they must not outlive this call. A final newline adds
    // no empty line: "a\nb\n" gives two lines.
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < content.size();) {
      std::size_t nl = content.find('\n', at);
      if (nl == std::string_view::npos) nl = content.size();
      std::string_view l(content.data() + at, nl - at);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      lines.push_back(l);
      at = nl + 1;
    }
    FileLines f;
    f.relative = std::move(relative);
    const std::uint64_t line_total = lines.size();
    std::uint64_t filled = 0;  // windows only move forward, so each line is copied once
    for (std::uint64_t i = 0; i < line_total && counted <= limit; ++i) {
      if (!RE2::PartialMatch(lines[i], re)) continue;
      ++counted;
      const std::uint64_t n = i + 1;
      // Starts after the lines already copied. With two lines of context each way and matches on
      // 10 and 12, the first copies 8 to 12 and the second only 13 and 14. Comparing n with
      // context_before first avoids unsigned wrap near the top of the file.
      const std::uint64_t from = std::max(filled + 1, n > req.context_before ? n - req.context_before : 1);
      const std::uint64_t to = line_total - n < req.context_after ? line_total : n + req.context_after;
      for (std::uint64_t k = from; k <= to; ++k) f.lines[k] = {std::string(lines[k - 1]), false};
      filled = std::max(filled, to);
      // The entry exists by now, copied by this window or an earlier one. The match that exceeds
      // the limit stays unmarked, so collect_matches passes over it.
      f.lines[n].second = counted <= limit;
    }
    if (f.lines.empty()) return;
    f.stamp = stat_follow(path);
    files.push_back(std::move(f));
  };
  const auto visit = [&](const WalkEntry& e) {
    // Skips whole directories that the include glob cannot match inside.
    if (e.is_dir) return include && !include->enters_dir(e.relative) ? WalkStep::SkipDir : WalkStep::Continue;
    std::error_code ec;
    if (!e.entry.is_regular_file(ec) || e.entry.is_symlink(ec)) return WalkStep::Continue;
    if (include && !include->keeps_file(e.relative)) return WalkStep::Continue;
    search_file(e.entry.path(), e.relative);
    // One match past the limit is enough to prove truncation, so the walk ends there.
    return counted > limit ? WalkStep::Stop : WalkStep::Continue;
  };
  walk_search_tree(root, visit, stop);
  // The call is not waited for once stopped; what the walk found by then is no answer.
  if (stop.stop_requested()) return base::fail(std::string(kSearchCancelled));
  // A root that is a single file is searched itself and reported with the empty path.
  std::error_code ec;
  if (fs::is_regular_file(root, ec) && files.empty()) search_file(root, "");
  return assemble(std::move(files), req, limit, counted);
}

CoreGrepTool::CoreGrepTool(std::string name, std::string description, std::uint64_t max_grep_results)
    : name_(std::move(name)), description_(std::move(description)), max_grep_results_(max_grep_results) {}

nlohmann::json CoreGrepTool::definition() const {
  return tool_definition(name_, description_, grep_schema());
}

std::string CoreGrepTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_grep_args(raw_args);
  // Arguments that do not parse still get a label, because run asks for the key before it checks
  // them.
  if (!args) {
    const nlohmann::json def = definition();
    return key_path_from_raw_args(name_, raw_args, &def, unrestricted);
  }
  const auto& path = args->request.path;
  return key_path_with_pattern(path ? std::optional<std::string_view>(*path) : std::nullopt,
                               args->request.pattern, unrestricted);
}

ToolResult CoreGrepTool::run(const ToolCall& call) {
  const bool unrestricted = call.unrestricted;
  const std::string key = key_path(call.raw_args, unrestricted);
  auto failure = [&](std::string_view message, nlohmann::json data) {
    return timed_failure(name_, kind(), operation(), message, std::move(data), key, call.elapsed());
  };
  auto args = parse_grep_args(call.raw_args);
  if (!args) return failure(args.error().message, args_failure_data(call.raw_args));
  const CoreGrepRequest& req = args->request;
  auto root = resolve_tool_path(req.path ? std::string_view(*req.path) : std::string_view("."), unrestricted);
  if (!root) return failure(root.error().message, nlohmann::json::object());

  std::optional<GrepOutput> found = rg_grep(req, *root, max_grep_results_, call.stop);
  // Reached when rg is unusable and also when it found nothing, so the native search has the last
  // word on an empty result.
  if (!found) {
    auto native = native_grep(req, *root, max_grep_results_, call.stop);
    if (!native) return failure(native.error().message, nlohmann::json::object());
    found = std::move(*native);
  }

  const std::string summary = std::to_string(found->total_count) + " matches";
  std::string text;
  nlohmann::json matches = nlohmann::json::array();
  for (std::size_t i = 0; i < found->matches.size(); ++i) {
    const GrepMatch& m = found->matches[i];
    if (i < kListedMatches) {
      if (i > 0) text += '\n';
      // The prefix is written once per match, not per line: with context, an entry reads
      // "a.cpp:10:9-bar" followed by "10:foo" on the next line.
      text += m.path + ":" + std::to_string(m.line_number) + ":" + m.line;
    }
    matches.push_back({{"end_row_num", m.end_row_num},
                       {"line", m.line},
                       {"line_number", m.line_number},
                       {"path", m.path},
                       {"start_row_num", m.start_row_num}});
  }
  // Exactly 50 matches are listed in full without the dots; the 51st adds them.
  if (found->matches.size() > kListedMatches) text += "\n...";
  nlohmann::json data = nlohmann::json::object();
  data["matches"] = std::move(matches);
  data["pattern"] = found->pattern;
  data["response_summary"] = summary;
  data["total_count"] = found->total_count;
  data["truncated"] = found->truncated;
  return success_result(name_, kind(), operation(), key, std::move(text), summary, std::move(data));
}

}  // namespace libdrov::llm::tools::builtin
