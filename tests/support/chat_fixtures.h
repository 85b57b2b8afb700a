// A conversation the chat-completions tests share: a turn with text, reasoning, two parallel tool
// calls (one without an id) and their results, and a tool definition with extra members.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "llm/models/message.h"
#include "llm/models/provider_resolve.h"

namespace libdrov::test {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;
using llm::models::OpenAiToolCall;

// A handle made the way the configuration makes one for a brand, a protocol and a base URL, with
// the sampling values the request fixtures expect.
inline llm::models::ProviderHandle provider_handle_for(const std::string& id, const std::string& protocol,
                                                       const std::string& base_url, const std::string& model,
                                                       std::string system_prompt = "You are helpful.",
                                                       std::uint64_t output_max_tokens = 8192) {
  // The caller chooses the identity, endpoint, model, prompt and token limit; the key and the
  // sampling values are the same for every handle, so changing them here affects each test that
  // compares them.
  llm::models::ProviderClientValues v;
  v.provider_id = id;
  v.provider_protocol = protocol;
  v.base_url = base_url;
  v.api_key = "sk-test";
  v.model = model;
  v.sampling.temperature = 0.7;
  v.sampling.top_p = 0.9;
  v.system_prompt = std::move(system_prompt);
  v.output_max_tokens = output_max_tokens;
  return llm::models::create_provider_client(v);
}

// Builds the result object of a successful "Read" tool. Only the name, key path, summary and
// standard output vary; sample_turn serialises the object to text as the content of a tool
// message.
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
  // The message has empty text and carries its reasoning and both calls instead. The second call's
  // id is empty on purpose of the case it covers: a call that arrives without one.
  h.push_back({OpenAiRole::Assistant,
               "",
               "Need ls and view.",
               std::vector<OpenAiToolCall>{{"call_1", "core_ls", {{"path", "."}}},
                                           {"", "core_view", {{"file_path", "README.md"}}}},
               {}});
  // The last member ties a result to its call, here by the id the call was given.
  h.push_back({OpenAiRole::Tool,
               base::json::write(tool_result("core_ls", ".", "Listed 2 entries", "README.md\nsrc\n")),
               {},
               {},
               "call_1"});
  // The call to core_view had no id, so its result uses "call_" followed by the tool name. The
  // summary is only white space, unlike the first result's.
  h.push_back({OpenAiRole::Tool,
               base::json::write(tool_result("core_view", "README.md", "  ", "# Demo\n")),
               {},
               {},
               "call_core_view"});
  h.push_back({OpenAiRole::Assistant, "The folder holds README.md and src.", "done", {}, {}});
  // Two user messages in a row, so the turn ends without strict alternation of roles.
  h.push_back({OpenAiRole::User, "Thanks", {}, {}, {}});
  h.push_back({OpenAiRole::User, "One more thing.", {}, {}, {}});
  return h;
}

// Nested braces become JSON objects when each element is a pair that starts with a string; the
// lone "path" under "required" becomes an array of one. The empty "examples" needs json::array(),
// since empty braces would not give an array.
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
