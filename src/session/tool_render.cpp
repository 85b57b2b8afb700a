/*
 * Renders held-back stream text in one of two ways. A block that parses as a JSON array becomes a
 * list with one entry per call; other block text is stripped of white space and broken into lines
 * at fixed punctuation, so malformed input still yields output between the tags. The filter state
 * is emptied as it is rendered, so a second call returns nothing.
 */
#include "session/tool_render.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/unicode.h"
#include "base/unicode_decode.h"

namespace libdrov::session {
namespace {

// `from` must not be empty, since the scan moves on by its length. Inserted text is not searched
// again within the same call.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

// Strips white space inside quoted strings too, as it knows nothing of JSON. Bytes that do not
// decode are copied unchanged.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const base::unicode::Decoded d = base::unicode::decode_at(text, at);
    if (!(d.valid && base::unicode::is_white_space(d.code_point))) out.append(text.substr(at, d.length));
    at += d.length;
  }
  return out;
}

// An element that is no object, or whose name is not a string, is still listed, as "- unknown".
void append_call(std::string& out, const nlohmann::json& element) {
  std::string name = "unknown";
  std::string id;
  if (element.is_object()) {
    if (auto it = element.find("name"); it != element.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = element.find("id"); it != element.end() && it->is_string()) id = it->get<std::string>();
  }
  out += "- " + name;
  if (!id.empty()) out += " (id=" + id + ")";
  out += "\n";
  if (!element.is_object()) return;
  const auto args = element.find("arguments");
  if (args == element.end()) return;
  const std::string pretty = base::json::write_pretty(*args);
  std::size_t at = 0;
  // `<=` lets an empty last line through as an indented line; without a trailing newline, `end +
  // 1` passes the size and ends the loop.
  while (at <= pretty.size()) {
    std::size_t end = pretty.find('\n', at);
    if (end == std::string::npos) end = pretty.size();
    std::string_view line(pretty.data() + at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "  ";
    out += line;
    out += "\n";
    at = end + 1;
  }
}

}  // namespace

std::string render_tool_calls_block(std::string_view block_text) {
  const std::string_view trimmed = base::unicode::trim(block_text);
  auto parsed = base::json::parse(trimmed);
  std::string out(kToolCallsOpenTag);
  out += "\n";
  if (parsed && parsed->is_array()) {
    for (const auto& element : *parsed) append_call(out, element);
    out += kToolCallsCloseTag;
    return out;
  }
  // The three passes build on each other: the last also matches the `},` the first one left, so
  // `{"a":1},{"b":2}` comes out with an empty line between the objects.
  std::string compact = without_white_space(trimmed);
  compact = replace_all(std::move(compact), "},{", "},\n{");
  compact = replace_all(std::move(compact), "],", "],\n");
  compact = replace_all(std::move(compact), "},", "},\n");
  out += compact;
  out += "\n";
  out += kToolCallsCloseTag;
  return out;
}

std::vector<std::string> render_tool_calls_text(TextFilterState& state) {
  if (!state.in_block) {
    if (state.pending_text.empty()) return {};
    std::vector<std::string> out{std::move(state.pending_text)};
    // A moved-from string has unspecified content, so it is cleared explicitly to keep the text
    // from being sent twice.
    state.pending_text.clear();
    return out;
  }
  std::vector<std::string> out{render_tool_calls_block(state.block_text)};
  state = TextFilterState{};
  return out;
}

}  // namespace libdrov::session
