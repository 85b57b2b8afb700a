/*
 * Checks how a conversation becomes a model request: imported messages are cleaned, the system
 * prompt is put in front, tokens are estimated and tool definitions get a size hint for written
 * content. The small builders below make the messages and provider entries that the tables
 * compare. Most tests set up a fresh agent per row, because the functions read their input from
 * its history, tools and provider entries. The estimator and definition-cache tests instead keep
 * one agent and change it step by step, since what they check is whether results kept from earlier
 * calls still hold.
 */
#include "llm/agents/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

#include "catalogue/config_llm_model.h"
#include "llm/agents/token_estimate.h"
#include "scripted_tool.h"

namespace libdrov::llm::agents {
namespace {

using models::OpenAiMessage;
using models::OpenAiRole;
using models::OpenAiToolCall;

// The members go by position: role, text, reasoning, tool calls, then the id of the call being
// answered.
OpenAiMessage user(std::string text) { return {OpenAiRole::User, std::move(text), {}, {}, {}}; }
OpenAiMessage system(std::string text) { return {OpenAiRole::System, std::move(text), {}, {}, {}}; }
// Without call ids `tool_calls` stays unset instead of becoming an empty list. An optional holding
// an empty list is not equal to an unset one, so the expected messages depend on this difference.
OpenAiMessage assistant(std::string text, std::vector<std::string> call_ids = {},
                        std::optional<std::string> reasoning = {}) {
  OpenAiMessage m{OpenAiRole::Assistant, std::move(text), std::move(reasoning), {}, {}};
  if (!call_ids.empty()) {
    m.tool_calls.emplace();
    // Calls share one tool name and empty arguments, so within a list only the id tells one call
    // from another.
    for (auto& id : call_ids) m.tool_calls->push_back({id, "core_ls", nlohmann::json::object()});
  }
  return m;
}
// The id has to match one given to assistant(), apart from surrounding blanks, for the message to
// count as an answer.
OpenAiMessage tool(std::string id, std::string text = "{}") {
  return {OpenAiRole::Tool, std::move(text), {}, {}, std::move(id)};
}

// Covers both halves of an import: dropping messages that break the pairing of calls and answers,
// and rewriting user texts that carry a `ToolResultJSON:` payload. Rewritten messages do not count
// as removed.
TEST(ImportMessages, CleansAndRewrites) {
  struct Case {
    std::string name;
    std::vector<OpenAiMessage> input;
    std::vector<OpenAiMessage> expected;
    std::size_t removed;
  };
  // One removal can cause another: in the row with user "x" between call and answer, the tool
  // message is an orphan, its call is then unanswered, and both go, giving 2. Ids are compared
  // trimmed but kept as they came. In a payload, `tool_use_id` becomes `tool_call_id` and replaces
  // one already in the result, so "old" turns into "x". A result that is no object, such as 5,
  // goes under `raw` when there is an id and stands alone without one. Text that does not parse
  // stays unchanged.
  const std::vector<Case> cases = {
      {"empty", {}, {}, 0},
      {"orphan tool message after an answered call",
       {user("q"), assistant("", {"a"}), tool("a"), tool("b")},
       {user("q"), assistant("", {"a"}), tool("a")},
       1},
      {"ids match trimmed",
       {user("q"), assistant("", {" a "}), tool("  a\t")},
       {user("q"), assistant("", {" a "}), tool("  a\t")},
       0},
      {"tool after a user message is an orphan",
       {user("q"), assistant("", {"a"}), user("x"), tool("a")},
       {user("q"), user("x")},
       2},
      {"blank assistant with reasoning is dropped",
       {user("q"), assistant("  ", {}, "thinking"), user("again")},
       {user("q"), user("again")},
       1},
      {"unanswered call at the end is trimmed", {user("q"), assistant("", {"a"})}, {user("q")}, 1},
      // A session must not stay stuck on a history every provider rejects.
      {"unanswered call after an answered one is trimmed",
       {user("q"), assistant("", {"a"}), tool("a"), assistant("more", {"b"})},
       {user("q"), assistant("", {"a"}), tool("a")},
       1},
      {"unanswered call followed by text is trimmed",
       {user("q"), assistant("", {"a"}), assistant("done")},
       {user("q"), assistant("done")},
       1},
      {"tool result json with raw result",
       {user(R"(ToolResultJSON: {"tool_use_id":"x","result":5} )")},
       {user("ToolResult:\n{\"raw\":5,\"tool_call_id\":\"x\"}")},
       0},
      {"tool result json object result",
       {user(R"(ToolResultJSON:{"tool_use_id":"x","result":{"tool_call_id":"old","b":1}})")},
       {user("ToolResult:\n{\"b\":1,\"tool_call_id\":\"x\"}")},
       0},
      {"tool result json without result",
       {user(R"(ToolResultJSON:{"tool_use_id":"x"})")},
       {user("ToolResult:\n{\"tool_call_id\":\"x\"}")},
       0},
      {"tool result json without id",
       {user(R"(ToolResultJSON:{"result":[1]})")},
       {user("ToolResult:\n[1]")},
       0},
      {"tool result json array", {user("ToolResultJSON:[1,2]")}, {user("ToolResult:\n{}")}, 0},
      {"tool result json not json", {user("ToolResultJSON: nope")}, {user("ToolResultJSON: nope")}, 0},
  };
  for (const auto& c : cases) {
    Agent agent;
    // A leftover count from before: the rows that remove nothing expect 0, so the import has to
    // set the number, not add to it.
    agent.removed_on_import = 99;
    import_messages(agent, c.input);
    EXPECT_EQ(agent.history, c.expected) << c.name;
    EXPECT_EQ(agent.removed_on_import, c.removed) << c.name;
  }
}

// The same trimming as at the end of an import, called directly on a list. An unanswered call
// takes its whole message with it, including text such as "x".
TEST(TrimPendingToolCalls, RemovesOnlyUnansweredCalls) {
  struct Case {
    std::string name;
    std::vector<OpenAiMessage> input;
    std::vector<OpenAiMessage> expected;
  };
  const std::vector<Case> cases = {
      {"answered stays",
       {user("q"), assistant("", {"a"}), tool("a")},
       {user("q"), assistant("", {"a"}), tool("a")}},
      {"two dangling in a row", {user("q"), assistant("", {"a"}), assistant("", {"b"})}, {user("q")}},
      {"dangling before a user message",
       {user("q"), assistant("x", {"a"}), user("continue")},
       {user("q"), user("continue")}},
  };
  for (const auto& c : cases) {
    // Trimming edits the list in place, so each row works on a copy and keeps its input as
    // written.
    auto history = c.input;
    trim_pending_tool_calls(history, "s");
    EXPECT_EQ(history, c.expected) << c.name;
  }
}

TEST(BuildRequestMessages, PutsThePromptFirstOnce) {
  struct Case {
    std::string name;
    std::optional<std::string> prompt;
    std::vector<OpenAiMessage> history;
    std::vector<OpenAiMessage> expected;
  };
  // An unset prompt and an empty one differ: the empty one still gives a system message with no
  // text. A system message anywhere in the history, even last, keeps the prompt from being added.
  const std::vector<Case> cases = {
      {"prompt added", "Be brief.", {user("q")}, {system("Be brief."), user("q")}},
      {"empty prompt still added", "", {user("q")}, {system(""), user("q")}},
      {"no prompt", std::nullopt, {user("q")}, {user("q")}},
      {"history has a system message", "Be brief.", {user("q"), system("s")}, {user("q"), system("s")}},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.provider.system_prompt = c.prompt;
    EXPECT_EQ(build_request_messages(agent, c.history), c.expected) << c.name;
    // The round's estimate counts exactly the list a request would send.
    agent.history = c.history;
    // One definition is passed so that the estimate has to include the tools as well as the
    // messages.
    const std::vector<nlohmann::json> defs = {
        tools::tool_definition("core_ls", "List", {{"type", "object"}})};
    // The 1.5 and 4.0 passed here must be the ratios the agent's own estimate uses, or the two
    // sides part.
    EXPECT_EQ(estimate_request_tokens(agent, defs), estimate_messages_tokens(c.expected, defs, 1.5, 4.0))
        << c.name;
  }
}

TEST(RequestEstimator, CountsEachMessageOnceAsTheHistoryGrows) {
  Agent agent;
  agent.provider.system_prompt = "Be brief.";
  const std::vector<nlohmann::json> defs = {tools::tool_definition("core_ls", "List", {{"type", "object"}})};
  // A single estimator serves all the steps, so whatever it keeps from one history is still there
  // when the next arrives. Each result is compared with a count made from nothing.
  RequestEstimator estimator(defs);
  // The history grows from one message to three, then to four. The fourth is a system message, so
  // the prompt is no longer sent and its tokens must leave the total. The last step is shorter and
  // has no system message, which brings the prompt back. The answer mixes Chinese and Latin text,
  // so both kinds of characters are counted.
  const std::vector<std::vector<OpenAiMessage>> steps = {
      {user("q")},
      {user("q"), assistant("\u4f60\u597d, a longer answer", {"a"}), tool("a", "{\"out\":\"text\"}")},
      {user("q"), assistant("\u4f60\u597d, a longer answer", {"a"}), tool("a", "{\"out\":\"text\"}"),
       system("late")},
      {user("other")},  // a replaced, shorter history is counted anew
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    agent.history = steps[i];
    EXPECT_EQ(estimator.estimate(agent),
              estimate_messages_tokens(build_request_messages(agent, agent.history), defs, 1.5, 4.0))
        << "step " << i;
  }
}

config::RuntimeProviderConfigPartial entry(std::string provider, std::string model, std::string url,
                                           std::uint64_t output_max = 0) {
  config::RuntimeProviderConfigPartial e;
  e.provider_id = std::move(provider);
  // Copied here and moved in the next line. In the other order the id would be read from a string
  // already moved from.
  e.model_id = model;
  e.model_name = std::move(model);
  e.base_url = std::move(url);
  e.output_max_tokens = output_max;
  return e;
}

// The hint is one and an eighth characters per output token, rounded down and at least 1. It goes
// into the description of the `content` parameter of `core_write`, and everything else in the
// definitions has to stay as the tools gave it.
TEST(BuildToolDefinitions, HintsTheWriteBudget) {
  // The blanks around the description are there to be trimmed: the expected text starts with "The
  // text." and one space before the hint.
  const nlohmann::json write_def = tools::tool_definition(
      "core_write", "Write",
      {{"type", "object"},
       {"properties", {{"content", {{"type", "string"}, {"description", "  The text.  "}}}}}});
  // A description that is a number counts as none, so the hint stands alone with no space in
  // front.
  const nlohmann::json no_desc_def = tools::tool_definition(
      "core_write", "Write",
      {{"type", "object"}, {"properties", {{"content", {{"type", "string"}, {"description", 3}}}}}});
  struct Case {
    std::string name;
    nlohmann::json definition;
    std::optional<std::uint64_t> entry_output_max;  // none: the agent has no entry of its model
    std::string expected_description;
  };
  // Without an entry the model record supplies the budget.
  const std::uint64_t catalogue_max = catalogue::resolve_model_info("m").output_max_tokens;
  // The expected budget, worked out the same way as for an entry: 8192 tokens give 8192 * 1.5 *
  // 0.75 = 9216 characters. Zero tokens would give 0, which the lower bound raises to 1.
  const std::uint64_t catalogue_safe = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::floor(static_cast<double>(catalogue_max) * 1.5 * 0.75)));
  // The escapes are read once by the C++ compiler, so the hint itself shows two backslashes and an
  // n for newlines, a backslash and a quote for quotes, and two backslashes for a backslash.
  const std::string tail =
      " Split into multiple core_write calls with append=true if needed. Ensure JSON escaping: newlines as "
      "\\\\n, "
      "quotes as \\\", backslashes as \\\\.";
  const std::vector<Case> cases = {
      {"8192 tokens", write_def, 8192,
       "The text. To avoid truncation and invalid JSON, keep this content <= 9216 chars per call (derived "
       "from "
       "output_max_tokens=8192 via provider_configs)." +
           tail},
      {"0 tokens gives 1 and a description that was no string", no_desc_def, 0,
       "To avoid truncation and invalid JSON, keep this content <= 1 chars per call (derived from "
       "output_max_tokens=0 via provider_configs)." +
           tail},
      {"model record when no entry matches", write_def, std::nullopt,
       "The text. To avoid truncation and invalid JSON, keep this content <= " +
           std::to_string(catalogue_safe) + " chars per call (derived from output_max_tokens=" +
           std::to_string(catalogue_max) + " via config_models)." + tail},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.provider.provider_id = "p";
    agent.provider.model = "m";
    // Same provider but another model: its 77 must not show up in a hint. In the row without a
    // matching entry this one is still present, and the budget has to come from the model record
    // instead.
    agent.provider.entries = {entry("p", "other-model", "u", 77)};
    if (c.entry_output_max) agent.provider.entries.push_back(entry("p", "m", "u", *c.entry_output_max));
    agent.tools.push_back(std::make_unique<test::ScriptedTool>(
        "core_ls", tools::ToolKind::Search, [](std::string_view) { return test::output("{}"); }));
    agent.tools.push_back(std::make_unique<test::ScriptedTool>(
        "core_write", tools::ToolKind::Edit, [](std::string_view) { return test::output("{}"); },
        c.definition));
    // Copies the list out of the returned handle, so `defs` does not depend on the handle living
    // on.
    const auto defs = *build_tool_definitions(agent);
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0], agent.tools[0]->definition()) << c.name;
    // Starts from the tool's own definition and changes one text, so a change anywhere else in the
    // result fails the comparison.
    nlohmann::json expected = c.definition;
    expected["function"]["parameters"]["properties"]["content"]["description"] = c.expected_description;
    EXPECT_EQ(defs[1], expected) << c.name;
  }
}

// The definitions are kept between calls, and made again for whatever could change them: a tool
// replaced (also by one that takes the freed tool's address), a tool assigned over, or another
// output budget of the model.
TEST(BuildToolDefinitions, MakesThemAgainWhenTheToolsOrTheHintChange) {
  const auto scripted = [](std::string name, std::string description) {
    return std::make_unique<test::ScriptedTool>(
        name, tools::ToolKind::Search, [](std::string_view) { return test::output("{}"); },
        tools::tool_definition(name, description, {{"type", "object"}}));
  };
  const auto description_of = [](const nlohmann::json& def) {
    return def["function"]["description"].get<std::string>();
  };
  const nlohmann::json write_def = tools::tool_definition(
      "core_write", "Write",
      {{"type", "object"},
       {"properties", {{"content", {{"type", "string"}, {"description", "The text."}}}}}});
  Agent agent;
  agent.provider.provider_id = "p";
  agent.provider.model = "m";
  agent.provider.entries = {entry("p", "m", "u", 100)};
  agent.tools.push_back(scripted("core_ls", "first"));
  agent.tools.push_back(std::make_unique<test::ScriptedTool>(
      "core_write", tools::ToolKind::Edit, [](std::string_view) { return test::output("{}"); }, write_def));

  // Held through the changes below, so that the old list can be compared after newer ones have
  // been made.
  const auto first = build_tool_definitions(agent);
  EXPECT_EQ(build_tool_definitions(agent), first) << "nothing changed: the same list";

  // The old tool is freed before the new one is made, which lets the allocator hand out the same
  // address again. A plain assignment would build the new tool first, and the two addresses would
  // then differ.
  agent.tools[0].reset();
  agent.tools[0] = scripted("core_ls", "second");
  const auto replaced = build_tool_definitions(agent);
  EXPECT_EQ(description_of((*replaced)[0]), "second");
  EXPECT_EQ(description_of((*first)[0]), "first") << "a list handed out never changes";

  // The cast holds because scripted() made the tool in this slot. Assigning over the object
  // changes its definition while the pointer in `agent.tools` stays the same, so comparing
  // pointers would not notice it.
  auto& ls = static_cast<test::ScriptedTool&>(*agent.tools[0]);
  ls = *scripted("core_ls", "third");
  EXPECT_EQ(description_of((*build_tool_definitions(agent))[0]), "third");

  // Only the output budget changes, from 100 to 200; the tools are left alone, so the provider
  // entries have to count as input to the kept list too.
  agent.provider.entries = {entry("p", "m", "u", 200)};
  const auto hinted = build_tool_definitions(agent);
  EXPECT_THAT(
      (*hinted)[1]["function"]["parameters"]["properties"]["content"]["description"].get<std::string>(),
      testing::HasSubstr("output_max_tokens=200"));
}

TEST(FindModelBaseUrl, PrefersTheExactEntry) {
  struct Case {
    std::string name;
    std::vector<config::RuntimeProviderConfigPartial> entries;
    std::string expected;
  };
  // An exact match wins even when it is listed after another entry of the provider. Without one,
  // the first entry of the same provider is used, so "u1" and not "u3". An entry of another
  // provider is passed over even if its model matches, and the result is then empty.
  const std::vector<Case> cases = {
      {"exact entry", {entry("p", "other", "u1"), entry("p", "m", "u2")}, "u2"},
      {"provider only", {entry("q", "m", "u0"), entry("p", "other", "u1"), entry("p", "x", "u3")}, "u1"},
      {"none", {entry("q", "m", "u0")}, ""},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.provider.provider_id = "p";
    agent.provider.model = "m";
    agent.provider.entries = c.entries;
    EXPECT_EQ(find_model_base_url(agent), c.expected) << c.name;
  }
}

TEST(SetSystemPrompt, KeepsThePromptAndOldHandleOnFailure) {
  Agent agent;
  agent.provider.provider_id = "p";
  agent.provider.model = "m";
  // No entries are set, so the model cannot be resolved. The prompt is stored all the same, and
  // the handle stays as it was, here null.
  auto got = set_system_prompt(agent, "new");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Provider/model not configured: p:m");
  EXPECT_EQ(agent.provider.system_prompt, "new");
  EXPECT_EQ(agent.provider.handle, nullptr);

  auto e = entry("p", "m", "http://127.0.0.1:9/v1");
  e.provider_protocol = "OpenAICompatible";
  agent.provider.entries = {e};
  // Once an entry matches, the same call builds a handle that carries the prompt. The test starts
  // no server, so this needs the configuration alone.
  ASSERT_TRUE(set_system_prompt(agent, "newer"));
  ASSERT_NE(agent.provider.handle, nullptr);
  EXPECT_EQ(agent.provider.handle->system_prompt(), "newer");
}

}  // namespace
}  // namespace libdrov::llm::agents
