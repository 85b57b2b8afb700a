// A conversation the chat-completions tests share: a turn with text, reasoning, two parallel tool
// calls (one without an id) and their results, and a tool definition with extra members.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "llm/models/message.h"

namespace libdrov::test {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;
using llm::models::OpenAiToolCall;

inline nlohmann::json tool_result(const std::string& name, const std::string& key_path,
                                  const std::string& summary, const std::string& out) {
  return {{"version", 1},
          {"tool_name", name},
          {"kind", "Read"},
          {"key_path", key_path},
          {"success", true},
          {"stdout", out},
          {"stderr", ""},
          {"response_summary", summary},
          {"requires_confirmation", false}};
}

inline std::vector<OpenAiMessage> sample_turn() {
  std::vector<OpenAiMessage> h;
  h.push_back({OpenAiRole::User, "List the files and show README.", {}, {}, {}});
  h.push_back({OpenAiRole::Assistant,
               "",
               "Need ls and view.",
               std::vector<OpenAiToolCall>{{"call_1", "core_ls", {{"path", "."}}},
                                           {"", "core_view", {{"file_path", "README.md"}}}},
               {}});
  h.push_back({OpenAiRole::Tool,
               base::json::write(tool_result("core_ls", ".", "Listed 2 entries", "README.md\nsrc\n")),
               {},
               {},
               "call_1"});
  h.push_back({OpenAiRole::Tool,
               base::json::write(tool_result("core_view", "README.md", "  ", "# Demo\n")),
               {},
               {},
               "call_core_view"});
  h.push_back({OpenAiRole::Assistant, "The folder holds README.md and src.", "done", {}, {}});
  h.push_back({OpenAiRole::User, "Thanks", {}, {}, {}});
  h.push_back({OpenAiRole::User, "One more thing.", {}, {}, {}});
  return h;
}

inline const nlohmann::json kToolDefinition = {
    {"type", "function"},
    {"x-extra", 1},
    {"function",
     {{"name", "core_ls"},
      {"description", "List a directory"},
      {"examples", nlohmann::json::array()},
      {"parameters",
       {{"type", "object"}, {"required", {"path"}}, {"properties", {{"path", {{"type", "string"}}}}}}}}}};

}  // namespace libdrov::test
