/*
 * Pins the text sent to the summarising model and the value read back from its reply. Prompts,
 * request text and the memory message are compared whole, so a change of wording, part order or
 * line breaks fails here. In the other direction, tagged JSON is parsed and other replies fall
 * back to an object with a `raw` text. The last test covers which provider entry supplies the
 * client's address and key.
 */
#include "session/compaction/summariser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::session::compaction {
namespace {

using config::RuntimeProviderConfigPartial;

// Takes `content` as JSON, not as a string, so that a case can pass null.
nlohmann::json reply_with(const nlohmann::json& content) {
  return {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
}

TEST(SummaryReply, ReadsTheJsonBetweenTheTagsElseTheRawText) {
  struct Case {
    std::string name;
    nlohmann::json reply;
    nlohmann::json expected;
  };
  // The opening tag must come before the closing one, and tagged text that is not JSON is trimmed.
  // Redaction touches the fallback text: `key sk-abc` becomes `REDACTED` as a whole, while `sk-1`
  // inside a parsed summary stays. A reply of the wrong shape gives an empty `raw`, not an
  // exception.
  const std::vector<Case> cases = {
      {"tagged object with text around",
       reply_with("Here:\n<summary>\n {\"goals\":[]} \n</summary>\nthanks"),
       {{"goals", nlohmann::json::array()}}},
      {"plain prose", reply_with("All good."), {{"raw", "All good."}}},
      {"tagged text that is not JSON", reply_with("<summary> not json </summary>"), {{"raw", "not json"}}},
      {"closing tag first counts as no tags",
       reply_with("</summary>{}<summary>"),
       {{"raw", "</summary>{}<summary>"}}},
      {"prose is redacted", reply_with("key sk-abc"), {{"raw", "REDACTED"}}},
      {"a parsed summary is not redacted",
       reply_with("<summary>{\"k\":\"sk-1\"}</summary>"),
       {{"k", "sk-1"}}},
      {"content null", reply_with(nullptr), {{"raw", ""}}},
      {"no choices", nlohmann::json::object(), {{"raw", ""}}},
      {"choices not a list", {{"choices", {{"message", {{"content", "x"}}}}}}, {{"raw", ""}}},
      {"not an object", nlohmann::json::array(), {{"raw", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_summary_reply(c.reply), c.expected) << c.name;
}

TEST(Summariser, PromptNamesTheLanguageAndTheLength) {
  const std::string head =
      "你是一个会话压缩器。你会收到旧对话与工具轨迹，请生成结构化摘要。\n\n要求：\n"
      "- 只输出 <summary>...</summary>，不要输出任何其它文本。\n- <summary> 内必须是 JSON。\n"
      "- JSON "
      "必须包含字段：goals,current_state,decisions,code_changes,tool_trace,errors_and_fixes,open_todos,"
      "constraints,next_steps。\n- 不要复制长段代码/长输出；用文件名、函数名、行号范围、变更意图来表达。\n"
      "- 不要包含任何密钥/令牌；发现疑似 secret 用 REDACTED 替换。\n";
  struct Case {
    std::string language;
    std::uint32_t max_tokens;
    std::string expected_tail;
  };
  // The language is trimmed and lowercased before the choice: blank and ` AUTO ` both give the
  // auto line, and ` English ` is written as `english`. A limit of 0 is printed as it is.
  const std::vector<Case> cases = {
      {"auto", 1200, "- 语言跟随对话主语言（auto）。\n- 目标摘要长度不超过 1200 tokens。\n"},
      {"  ", 1200, "- 语言跟随对话主语言（auto）。\n- 目标摘要长度不超过 1200 tokens。\n"},
      {" AUTO ", 5, "- 语言跟随对话主语言（auto）。\n- 目标摘要长度不超过 5 tokens。\n"},
      {" English ", 0, "- 输出语言固定为：english。\n- 目标摘要长度不超过 0 tokens。\n"},
  };
  for (const auto& c : cases) {
    SessionCompactionConfig settings;
    settings.sess_compress_summary_output_language = c.language;
    settings.sess_compress_summary_max_tokens = c.max_tokens;
    EXPECT_EQ(summariser_system_prompt(settings), head + c.expected_tail) << c.language;
  }
}

TEST(Summariser, RequestTextJoinsItsParts) {
  struct Case {
    std::string name;
    std::optional<nlohmann::json> previous;
    std::optional<std::string> instructions;
    std::string events;
    std::string expected;
  };
  // The events block stays even when empty; blank instructions drop their block. Keys given as
  // goals, b come out as b, goals because nlohmann::json sorts object keys.
  const std::vector<Case> cases = {
      {"events only, none archived", std::nullopt, std::nullopt, "", "<events>\n\n</events>"},
      {"blank instructions are left out", std::nullopt, " \n ", "1. USER: a",
       "<events>\n1. USER: a\n</events>"},
      {"all parts", nlohmann::json{{"goals", {"x"}}, {"b", 1}}, "  keep it short ", "1. USER: a",
       "<previous_summary_json>\n{\"b\":1,\"goals\":[\"x\"]}\n</"
       "previous_summary_json>\n\n<instructions>\nkeep it "
       "short\n</instructions>\n\n<events>\n1. USER: a\n</events>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summariser_request_text(c.previous, c.instructions, c.events), c.expected) << c.name;
  }
}

TEST(Summariser, SessionMemoryHoldsThePrettySummary) {
  const auto message = wrap_session_memory({{"goals", {"a"}}, {"next_steps", nlohmann::json::array()}});
  EXPECT_EQ(message,
            (llm::models::OpenAiMessage{llm::models::OpenAiRole::System,
                                        "<session_memory>\n<summary>\n{\n  \"goals\": [\n    \"a\"\n  ],\n"
                                        "  \"next_steps\": []\n}\n</summary>\n</session_memory>",
                                        {},
                                        {},
                                        {}}));
  // The stored message must stay readable by the tag reader, so the wrapper and the reader have to
  // change together.
  EXPECT_EQ(summary_between_tags(message.content),
            (nlohmann::json{{"goals", {"a"}}, {"next_steps", nlohmann::json::array()}}));
}

// The key is built from the URL, so a key and an address taken from different entries would not
// match.
RuntimeProviderConfigPartial entry(std::string provider, std::string name, std::string id, std::string url) {
  RuntimeProviderConfigPartial e;
  e.provider_id = std::move(provider);
  e.provider_protocol = "OpenAI";
  e.model_name = std::move(name);
  e.model_id = std::move(id);
  e.base_url = url;
  e.api_key = "key-" + url;
  return e;
}

// The history goes to the entry the session runs on: matched by model name before catalogue id.
TEST(Summariser, ClientValuesComeFromTheSessionsEntry) {
  // The order sets traps. The first entry matches by name but has another provider. A has the id
  // `gpt-4o` and stands before B, which has that name, so getting B shows that names are tried
  // over the whole list before ids. C and D tie, and the first wins.
  const std::vector<RuntimeProviderConfigPartial> entries = {
      entry("other", "gpt-4o", "gpt-4o", "O"),       entry("openai", "team-4o", "gpt-4o", "A"),
      entry("openai", "gpt-4o", "gpt-4o-2024", "B"), entry("openai", "mini", "gpt-4o-mini", "C"),
      entry("openai", "mini", "gpt-4o-mini", "D"),
  };
  struct Case {
    std::string name;
    std::string provider;
    std::string model;
    std::string expected_url;
  };
  const std::vector<Case> cases = {
      {"model name first", "openai", "gpt-4o", "B"},
      {"then the catalogue id", "openai", "gpt-4o-mini", "C"},
      {"then the provider's first entry", "openai", "unknown", "A"},
      {"no entry of the provider", "nobody", "gpt-4o", ""},
  };
  for (const auto& c : cases) {
    const auto v = summariser_client_values(entries, c.provider, c.model, "prompt");
    EXPECT_EQ(v.base_url, c.expected_url) << c.name;
    EXPECT_EQ(v.api_key, c.expected_url.empty() ? "" : "key-" + c.expected_url) << c.name;
    EXPECT_EQ(v.provider_protocol, c.expected_url.empty() ? "" : "OpenAI") << c.name;
    // Provider and model are those asked for, even when no entry was found or the entry was
    // matched by id.
    EXPECT_EQ(v.provider_id, c.provider);
    EXPECT_EQ(v.model, c.model);
  }
  // entry() sets no sampling, modality or token figures, so these are the values for an entry that
  // is silent on them.
  const auto v = summariser_client_values(entries, "openai", "gpt-4o", "prompt");
  EXPECT_EQ(v.sampling.temperature, 0.0);
  EXPECT_EQ(v.sampling.top_p, 1.0);
  EXPECT_EQ(v.sampling.frequency_penalty, 0.0);
  EXPECT_EQ(v.sampling.presence_penalty, 0.0);
  EXPECT_EQ(v.modalities_input, "Text");
  EXPECT_EQ(v.modalities_output, "Text");
  EXPECT_EQ(v.system_prompt, "prompt");
  EXPECT_EQ(v.output_max_tokens, 8192u);
  EXPECT_EQ(v.input_max_tokens, 131072u);
  EXPECT_EQ(v.context_window, 131072u);
}

}  // namespace
}  // namespace libdrov::session::compaction
