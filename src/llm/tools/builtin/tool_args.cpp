#include "llm/tools/builtin/tool_args.h"

#include <utility>
#include <vector>

#include "base/json/read.h"
#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {

namespace {

constexpr std::string_view kFence = "```";

void append_unicode_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

bool starts_with_eof(const std::string& message) { return message.starts_with("EOF while parsing"); }

}  // namespace

std::string strip_code_fence(std::string_view text) { return std::string(code_fence_body(text)); }

std::string_view code_fence_body(std::string_view text) {
  std::string_view t = base::unicode::trim(text);
  if (t.size() < kFence.size() || !t.starts_with(kFence)) return t;
  std::string_view rest = t.substr(kFence.size());
  const std::size_t line_end = rest.find('\n');
  rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
  const std::size_t closing = rest.rfind(kFence);
  if (closing != std::string_view::npos) rest = rest.substr(0, closing);
  return base::unicode::trim(rest);
}

std::string escape_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      out += text[i];
      if (c == '"') in_string = true;
      continue;
    }
    if (escaped) {
      // The escaped character is copied whole; the bytes after a multi-byte lead are never
      // control characters on their own.
      out += text[i];
      escaped = false;
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"':
        out += '"';
        in_string = false;
        break;
      case '\\':
        out += '\\';
        escaped = true;
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_unicode_escape(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // U+0080..U+009F, the C1 controls, in UTF-8.
          append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += text[i];
        }
    }
  }
  return out;
}

std::string drop_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      const std::string_view after = base::unicode::trim_start(text.substr(i + 1));
      if (after.empty() || after.front() == '}' || after.front() == ']') continue;
    }
    out += c;
  }
  return out;
}

std::optional<std::string> close_truncated_json(std::string_view text) {
  std::vector<char> open;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{': open.push_back('}'); break;
      case '[': open.push_back(']'); break;
      case '}':
      case ']':
        if (open.empty() || open.back() != c) return std::nullopt;
        open.pop_back();
        break;
      default: break;
    }
  }
  if (in_string || open.empty()) return std::nullopt;
  std::string out(text);
  out.append(open.rbegin(), open.rend());
  return out;
}

std::string repair_tool_args_json(std::string_view text) {
  return drop_trailing_commas(escape_control_chars(text));
}

base::Result<nlohmann::json> read_tool_args_json(std::string_view raw) {
  const std::string_view text = code_fence_body(raw);
  auto first = base::json::parse(text);
  if (first) return std::move(*first);

  const std::string repaired = repair_tool_args_json(text);
  auto second = base::json::parse(repaired);
  if (second) return std::move(*second);

  const std::string& second_error = second.error().message;
  const std::string_view hint =
      second_error.starts_with("EOF while parsing a string") ? kTruncatedStringHint : std::string_view{};
  if (starts_with_eof(second_error)) {
    if (auto closed = close_truncated_json(repaired)) {
      auto third = base::json::parse(drop_trailing_commas(*closed));
      if (third) return std::move(*third);
    }
  }
  return base::fail("Failed to parse tool arguments. first_error=" + first.error().message +
                    "; after_repair_error=" + second_error + std::string(hint));
}

bool take_confirmed(nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("confirmed");
  if (it == value.end()) return false;
  const bool confirmed = it->is_boolean() && it->get<bool>();
  value.erase(it);
  return confirmed;
}

base::Result<ParsedArgs<CoreViewRequest>> parse_view_args(std::string_view raw) {
  return parse_tool_args<CoreViewRequest>(raw);
}
base::Result<ParsedArgs<CoreEditRequest>> parse_edit_args(std::string_view raw) {
  return parse_tool_args<CoreEditRequest>(raw);
}
base::Result<ParsedArgs<CoreWriteRequest>> parse_write_args(std::string_view raw) {
  return parse_tool_args<CoreWriteRequest>(raw);
}
base::Result<ParsedArgs<CoreLsArgs>> parse_ls_args(std::string_view raw) {
  return parse_tool_args<CoreLsArgs>(raw);
}
base::Result<ParsedArgs<CoreGlobRequest>> parse_glob_args(std::string_view raw) {
  return parse_tool_args<CoreGlobRequest>(raw);
}
base::Result<ParsedArgs<CoreGrepRequest>> parse_grep_args(std::string_view raw) {
  return parse_tool_args<CoreGrepRequest>(raw);
}
base::Result<ParsedArgs<CoreTodoWriteRequest>> parse_todo_write_args(std::string_view raw) {
  return parse_tool_args<CoreTodoWriteRequest>(raw);
}
base::Result<ParsedArgs<CoreUseSkillRequest>> parse_use_skill_args(std::string_view raw) {
  return parse_tool_args<CoreUseSkillRequest>(raw);
}
base::Result<ParsedArgs<CoreBashRequest>> parse_bash_args(std::string_view raw) {
  return parse_tool_args<CoreBashRequest>(raw);
}
base::Result<ParsedArgs<CoreFetchRequest>> parse_fetch_args(std::string_view raw) {
  return parse_tool_args<CoreFetchRequest>(raw);
}
base::Result<ParsedArgs<CoreBrowserRequest>> parse_browser_args(std::string_view raw) {
  return parse_tool_args<CoreBrowserRequest>(raw);
}
base::Result<ParsedArgs<CoreDiagnosticsRequest>> parse_diagnostics_args(std::string_view raw) {
  return parse_tool_args<CoreDiagnosticsRequest>(raw);
}

nlohmann::json args_failure_data(std::string_view raw) {
  nlohmann::json data = nlohmann::json::object();
  data["arguments"] = std::string(raw);
  return data;
}

}  // namespace libdrov::llm::tools::builtin
