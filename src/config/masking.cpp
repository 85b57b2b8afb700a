#include "config/masking.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/unicode.h"

namespace libdrov::config {

namespace {

namespace unicode = base::unicode;

// Characters shown at each end of a long secret, and the length from which they are shown: below
// it, four characters at each end would give away too much of the value.
constexpr std::size_t kShownChars = 4;
constexpr std::size_t kLongSecretChars = 16;

constexpr std::array<std::string_view, 6> kSensitiveWords = {"key",      "token", "secret",
                                                             "password", "auth",  "credential"};

// The value of one user-info part masked; an empty part stays empty.
std::string mask_part(std::string_view part) {
  return part.empty() ? std::string() : mask_secret_value(part);
}

// `url` with the user-info of its authority masked (user and password apart).
std::string mask_user_info(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view info = authority.substr(0, at);
  std::string masked;
  if (const auto colon = info.find(':'); colon != std::string_view::npos) {
    masked = mask_part(info.substr(0, colon)) + ":" + mask_part(info.substr(colon + 1));
  } else {
    masked = mask_part(info);
  }
  return std::string(url.substr(0, start)) + masked + std::string(url.substr(start + at));
}

// A value whose name says nothing of it may still carry credentials of its own: a URL (a database
// address, a webhook) is shown as a server's address is, its user-info and sensitive query masked.
std::string mask_plain_value(const std::string& value) {
  return value.find("://") == std::string::npos ? value : mask_url_query(value);
}

std::string mask_query_piece(std::string_view piece) {
  if (const auto eq = piece.find('='); eq != std::string_view::npos) {
    const std::string_view name = piece.substr(0, eq);
    if (!is_sensitive_key(name)) return std::string(piece);
    return std::string(name) + "=" + mask_secret_value(piece.substr(eq + 1));
  }
  if (is_sensitive_key(piece)) return std::string(piece) + "=***";
  return std::string(piece);
}

// Flags whose value is a header line "Name: value": curl's -H, and the --header of curl, wget and
// the bridges that reach a remote server for a local client.
bool is_header_flag(std::string_view flag) {
  if (flag == "-H") return true;
  const std::size_t dashes = std::min(flag.find_first_not_of('-'), flag.size());
  if (dashes == 0) return false;
  const std::string name = unicode::to_lower(flag.substr(dashes));
  return name == "header" || name == "headers" || name == "proxy-header";
}

// A header line with the value of a sensitive header masked, its name, colon and the blanks after
// them kept; none when the text is no header line or its header is not sensitive.
std::optional<std::string> mask_header_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = unicode::trim(line.substr(0, colon));
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos || !is_sensitive_key(name)) {
    return std::nullopt;
  }
  const std::size_t value_start = std::min(line.find_first_not_of(" \t", colon + 1), line.size());
  return std::string(line.substr(0, value_start)) + mask_secret_value(line.substr(value_start));
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  const std::string k = unicode::to_lower(unicode::trim(key));
  if (k.empty()) return false;
  if (k == "cookie" || k == "set-cookie") return true;
  for (std::string_view word : kSensitiveWords) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string mask_secret_value(std::string_view value) {
  const std::string_view v = unicode::trim(value);
  if (v.empty()) return {};
  if (unicode::char_count(v) < kLongSecretChars) return "***";
  std::size_t head = 0;
  for (std::size_t i = 0; i < kShownChars; ++i) head = unicode::ceil_char_boundary(v, head + 1);
  std::size_t tail = v.size();
  for (std::size_t i = 0; i < kShownChars; ++i) tail = unicode::floor_char_boundary(v, tail - 1);
  return std::string(v.substr(0, head)) + "***" + std::string(v.substr(tail));
}

std::map<std::string, std::string> mask_config_entry(const std::map<std::string, std::string>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : entries) {
    if (is_sensitive_key(key)) {
      out.emplace(key, mask_secret_value(value));
    } else {
      out.emplace(key, mask_plain_value(value));
    }
  }
  return out;
}

std::string mask_url_query(std::string_view url) {
  const std::string masked = mask_user_info(unicode::trim(url));
  const auto question = masked.find('?');
  if (question == std::string::npos) return masked;
  const std::string_view query = std::string_view(masked).substr(question + 1);
  std::string out = masked.substr(0, question + 1);
  std::size_t start = 0;
  for (;;) {
    const auto amp = query.find('&', start);
    out += mask_query_piece(
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

std::vector<std::string> mask_command_args(const std::vector<std::string>& args) {
  std::vector<std::string> shown;
  shown.reserve(args.size());
  bool value_follows = false;
  bool header_follows = false;
  for (const std::string& arg : args) {
    const bool is_flag = arg.starts_with('-');
    if (header_follows && !is_flag) {
      header_follows = false;
      if (auto masked = mask_header_line(arg)) {
        shown.push_back(std::move(*masked));
        continue;
      }
    }
    header_follows = false;
    if (value_follows && !is_flag) {
      shown.push_back(mask_secret_value(arg));
      value_follows = false;
      continue;
    }
    value_follows = false;
    // A header joined to its flag: "-HName: value" or "--header=Name: value".
    std::size_t header_start = 0;
    if (arg.size() > 2 && arg.starts_with("-H")) {
      header_start = 2;
    } else if (const auto eq = arg.find('=');
               is_flag && eq != std::string::npos && is_header_flag(std::string_view(arg).substr(0, eq))) {
      header_start = eq + 1;
    }
    if (header_start != 0) {
      if (auto masked = mask_header_line(std::string_view(arg).substr(header_start))) {
        shown.push_back(arg.substr(0, header_start) + *masked);
        continue;
      }
    }
    const std::string_view name =
        std::string_view(arg).substr(std::min(arg.find_first_not_of('-'), arg.size()));
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      const std::size_t value_start = arg.size() - name.size() + eq + 1;
      shown.push_back(is_sensitive_key(name.substr(0, eq))
                          ? arg.substr(0, value_start) + mask_secret_value(arg.substr(value_start))
                          : mask_plain_value(arg));
      continue;
    }
    value_follows = is_flag && is_sensitive_key(name);
    header_follows = is_header_flag(arg);
    shown.push_back(mask_plain_value(arg));
  }
  return shown;
}

McpServerConfigExplicit mask_mcp_server_for_display(const McpServerConfig& entry) {
  McpServerConfigExplicit shown = mcp_server_explicit_form(entry);
  std::visit(
      [](auto& v) {
        if constexpr (std::is_base_of_v<McpStdioFields, std::remove_cvref_t<decltype(v)>>) {
          v.env = mask_config_entry(v.env);
          v.args = mask_command_args(v.args);
        } else {
          v.mcp_url = mask_url_query(v.mcp_url);
          v.headers = mask_config_entry(v.headers);
        }
      },
      shown.value);
  return shown;
}

}  // namespace libdrov::config
