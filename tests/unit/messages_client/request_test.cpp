/*
 * Checks two forms of each request in a table: the body text appended by
 * serialize_messages_request, with members in a fixed order, and the JSON value from
 * messages_request_to_value, whose members print sorted by name. Later rows copy a small base
 * request and change it, so each states just what it adds. A second test calls the single-member
 * writers directly on an object, an array and null. The expected strings are exact, so member
 * order, number printing and the omission of unset members are all pinned.
 */
#include "messages_client/request.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json/read.h"
#include "base/json/write.h"

namespace libdrov::messages_client {
namespace {

// Sets just the three members seen in the first row's output. Unset members are left out of both
// forms, not written as null, so a further member set here would change expected strings
// throughout the table.
MessagesRequest minimal() {
  MessagesRequest r;
  r.model = "m";
  r.max_tokens = 1024;
  r.messages = {RequestMessage{Role::User, {ContentBlock{TextContent{"hi"}}}}};
  return r;
}

struct RequestCase {
  const char* name;
  MessagesRequest request;
  const char* body;   // the HTTP body
  const char* value;  // the value path, printed
};

// A request is copied into rows by push_back, so it has to be complete by then; later changes
// would not reach the table.
std::vector<RequestCase> cases() {
  std::vector<RequestCase> rows;
  rows.push_back(
      {"three members", minimal(),
       R"({"model":"m","max_tokens":1024,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})",
       R"({"max_tokens":1024,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],"model":"m"})"});

  MessagesRequest all = minimal();
  // The call here and the result pushed next share the id t1. The nullopt at the end adds no
  // member to the written block.
  all.messages.push_back(RequestMessage{
      Role::Assistant,
      {ContentBlock{ToolUseContent{"t1", "core_view", nlohmann::json{{"path", "a"}}, std::nullopt}}}});
  all.messages.push_back(RequestMessage{Role::User, {ContentBlock{ToolResultContent{"t1", "ok", false}}}});
  // A default-made CacheControl is written as type ephemeral, while nullopt leaves cache_control
  // out of the second block.
  all.system = SystemPrompt{
      std::vector<SystemBlock>{{"text", "be brief", CacheControl{}}, {"text", "x", std::nullopt}}};
  // The empty description is a plain value and is still written as "", unlike an unset optional.
  all.tools = std::vector<MessagesTool>{
      {"core_view", "", nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}}, true,
       std::vector<nlohmann::json>{nlohmann::json{{"path", "x"}}}, CacheControl{}}};
  all.tool_choice = ToolChoice{ToolChoiceTool{"core_view"}};
  all.disable_parallel_tool_use = true;
  // 0.7f has no exact binary form: the body prints 0.7, but the value holds a double, where the
  // widened number prints as 0.699999988079071. The 1.0f below is exact and prints as 1.0 in both.
  all.temperature = 0.7f;
  all.top_p = 1.0f;
  all.top_k = 40;
  // Two real newline characters here; the expected texts are raw literals and show them as JSON
  // escapes.
  all.stop_sequences = std::vector<std::string>{"\n\nHuman:"};
  // A set false is written, which differs from leaving stream unset.
  all.stream = false;
  all.output_config = OutputConfig{Effort::Low};
  all.thinking = ThinkingConfig{ThinkingEnabled{2048}};
  rows.push_back(
      {"every member", all,
       R"({"model":"m","max_tokens":1024,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]},{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"core_view","input":{"path":"a"}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok","is_error":false}]}],"system":[{"type":"text","text":"be brief","cache_control":{"type":"ephemeral"}},{"type":"text","text":"x"}],"tools":[{"name":"core_view","description":"","input_schema":{"properties":{},"type":"object"},"disable_user_input":true,"input_examples":[{"path":"x"}],"cache_control":{"type":"ephemeral"}}],"tool_choice":{"type":"tool","name":"core_view"},"disable_parallel_tool_use":true,"temperature":0.7,"top_p":1.0,"top_k":40,"stop_sequences":["\n\nHuman:"],"stream":false,"output_config":{"effort":"low"},"thinking":{"type":"enabled","budget_tokens":2048}})", R"({"disable_parallel_tool_use":true,"max_tokens":1024,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"},{"content":[{"id":"t1","input":{"path":"a"},"name":"core_view","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"ok","is_error":false,"tool_use_id":"t1","type":"tool_result"}],"role":"user"}],"model":"m","output_config":{"effort":"low"},"stop_sequences":["\n\nHuman:"],"stream":false,"system":[{"cache_control":{"type":"ephemeral"},"text":"be brief","type":"text"},{"text":"x","type":"text"}],"temperature":0.699999988079071,"thinking":{"budget_tokens":2048,"type":"enabled"},"tool_choice":{"name":"core_view","type":"tool"},"tools":[{"cache_control":{"type":"ephemeral"},"description":"","disable_user_input":true,"input_examples":[{"path":"x"}],"input_schema":{"properties":{},"type":"object"},"name":"core_view"}],"top_k":40,"top_p":1.0})"});

  MessagesRequest text_system = minimal();
  // An empty message list is still written, as "messages":[].
  text_system.messages.clear();
  text_system.system = SystemPrompt{std::string("sys \"q\"")};
  text_system.tool_choice = ToolChoice{ToolChoiceAuto{}};
  // A present OutputConfig without an effort gives an empty object, not a missing member.
  text_system.output_config = OutputConfig{};
  text_system.thinking = ThinkingConfig{ThinkingDisabled{}};
  text_system.stream = true;
  // JSON has no NaN, so both forms hold null; the member stays because the optional is set.
  text_system.temperature = std::numeric_limits<float>::quiet_NaN();
  rows.push_back(
      {"text system, empty forms", text_system,
       R"({"model":"m","max_tokens":1024,"messages":[],"system":"sys \"q\"","tool_choice":{"type":"auto"},"temperature":null,"stream":true,"output_config":{},"thinking":{"type":"disabled"}})",
       R"({"max_tokens":1024,"messages":[],"model":"m","output_config":{},"stream":true,"system":"sys \"q\"","temperature":null,"thinking":{"type":"disabled"},"tool_choice":{"type":"auto"}})"});

  MessagesRequest empty_system = minimal();
  // An empty block list counts as set and prints as [], whereas minimal() has no system member at
  // all.
  empty_system.system = SystemPrompt{std::vector<SystemBlock>{}};
  empty_system.tool_choice = ToolChoice{ToolChoiceNone{}};
  empty_system.top_p = 0.9f;
  rows.push_back(
      {"empty system list", empty_system,
       R"({"model":"m","max_tokens":1024,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"system":[],"tool_choice":{"type":"none"},"top_p":0.9})",
       R"({"max_tokens":1024,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],"model":"m","system":[],"tool_choice":{"type":"none"},"top_p":0.8999999761581421})"});

  MessagesRequest any_choice = minimal();
  any_choice.tool_choice = ToolChoice{ToolChoiceAny{}};
  any_choice.output_config = OutputConfig{Effort::High};
  rows.push_back(
      {"any and high", any_choice,
       R"({"model":"m","max_tokens":1024,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"tool_choice":{"type":"any"},"output_config":{"effort":"high"}})",
       R"({"max_tokens":1024,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],"model":"m","output_config":{"effort":"high"},"tool_choice":{"type":"any"}})"});
  return rows;
}

TEST(MessagesRequest, BodyInDeclaredOrderValueSortedAndWidened) {
  for (const RequestCase& c : cases()) {
    // The starting text proves that the serializer appends and keeps what the caller already had
    // in the string.
    std::string body = "prefix:";
    serialize_messages_request(c.request, body);
    EXPECT_EQ(body, std::string("prefix:") + c.body) << c.name;
    EXPECT_EQ(base::json::write(messages_request_to_value(c.request)), c.value) << c.name;
  }
}

TEST(MessagesRequest, EntryWritersAddTheirMember) {
  // Members are added as tools, tool_choice, output_config, thinking but print in name order,
  // since a default nlohmann::json object keeps its keys sorted.
  nlohmann::json object = nlohmann::json::object();
  write_messages_tool_fields(
      object, "tools",
      {MessagesTool{"t", "d", nlohmann::json::object(), std::nullopt, std::nullopt, std::nullopt}});
  write_tool_choice_field(object, "tool_choice", ToolChoice{ToolChoiceTool{"t"}});
  write_output_config_field(object, "output_config", OutputConfig{Effort::Medium});
  write_thinking_field(object, "thinking", ThinkingConfig{ThinkingEnabled{1}});
  EXPECT_EQ(
      base::json::write(object),
      R"({"output_config":{"effort":"medium"},"thinking":{"budget_tokens":1,"type":"enabled"},"tool_choice":{"name":"t","type":"tool"},"tools":[{"description":"d","input_schema":{},"name":"t"}]})");
  // A value that is not an object is left alone rather than thrown at.
  nlohmann::json list = nlohmann::json::array();
  write_thinking_field(list, "thinking", ThinkingConfig{ThinkingDisabled{}});
  write_tool_choice_field(list, "tool_choice", ToolChoice{ToolChoiceAny{}});
  EXPECT_EQ(list, nlohmann::json::array());
  // A default-made value is null, and the writer turns null into an object before adding its
  // member, unlike the array above.
  nlohmann::json empty;
  write_output_config_field(empty, "output_config", OutputConfig{});
  EXPECT_EQ(base::json::write(empty), R"({"output_config":{}})");
}

}  // namespace
}  // namespace libdrov::messages_client
