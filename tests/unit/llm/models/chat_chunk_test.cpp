/*
 * Checks two layers of usage and chunk handling without any network: apply_chat_completions_usage
 * edits raw JSON in place, while chunk_from_json and to_json turn loose JSON into a ChatChunk and
 * back. Both tests are tables whose rows hold an input and its exact expected output, with the
 * row's name printed on failure. Unusable values are expected to become zero or null or to be
 * skipped, so that one odd field does not cost the rest of the chunk.
 */
#include "llm/models/chat_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::llm::models {
namespace {

TEST(ChatChunkUsage, AddsTheFiveFiguresBesideTheProvidersKeys) {
  struct Case {
    std::string name;
    nlohmann::json chunk;
    nlohmann::json expected;
  };
  // An explicit null usage is replaced by this whole object, whereas a chunk without a usage
  // member must not gain one; the first two rows hold that difference.
  const nlohmann::json zeros = {{"input_tokens", 0},
                                {"input_cached_tokens", 0},
                                {"output_tokens", 0},
                                {"output_thinking_tokens", 0},
                                {"cache_creation_input_tokens", 0}};
  // A negative or fractional count reads as 0. In the reasoning row -3 and 1.5 both give 0, while
  // reasoning_tokens 7 still gives output_thinking_tokens 7, and the input_tokens of 99 already
  // there is replaced by the 0 derived from prompt_tokens.
  const std::vector<Case> cases = {
      {"null usage",
       {{"choices", nlohmann::json::array()}, {"usage", nullptr}},
       {{"choices", nlohmann::json::array()}, {"usage", zeros}}},
      {"no usage member", {{"choices", nlohmann::json::array()}}, {{"choices", nlohmann::json::array()}}},
      {"cached prompt tokens",
       {{"usage",
         {{"prompt_tokens", 120},
          {"completion_tokens", 30},
          {"total_tokens", 150},
          {"prompt_tokens_details", {{"cached_tokens", 100}}},
          {"completion_tokens_details", nullptr}}}},
       {{"usage",
         {{"prompt_tokens", 120},
          {"completion_tokens", 30},
          {"total_tokens", 150},
          {"prompt_tokens_details", {{"cached_tokens", 100}}},
          {"completion_tokens_details", nullptr},
          {"input_tokens", 120},
          {"input_cached_tokens", 100},
          {"output_tokens", 30},
          {"output_thinking_tokens", 0},
          {"cache_creation_input_tokens", 0}}}}},
      {"reasoning tokens; unusable figures count 0; own keys overwritten",
       {{"usage",
         {{"prompt_tokens", -3},
          {"completion_tokens", 1.5},
          {"completion_tokens_details", {{"reasoning_tokens", 7}}},
          {"input_tokens", 99}}}},
       {{"usage",
         {{"prompt_tokens", -3},
          {"completion_tokens", 1.5},
          {"completion_tokens_details", {{"reasoning_tokens", 7}}},
          {"input_tokens", 0},
          {"input_cached_tokens", 0},
          {"output_tokens", 0},
          {"output_thinking_tokens", 7},
          {"cache_creation_input_tokens", 0}}}}},
      {"details of other shapes count 0",
       {{"usage",
         {{"prompt_tokens", 5}, {"prompt_tokens_details", {1, 2}}, {"completion_tokens_details", "x"}}}},
       {{"usage",
         {{"prompt_tokens", 5},
          {"prompt_tokens_details", {1, 2}},
          {"completion_tokens_details", "x"},
          {"input_tokens", 5},
          {"input_cached_tokens", 0},
          {"output_tokens", 0},
          {"output_thinking_tokens", 0},
          {"cache_creation_input_tokens", 0}}}}},
      {"usage of another type left alone", {{"usage", 3}}, {{"usage", 3}}},
  };
  for (const Case& c : cases) {
    // The function changes its argument and the table is const, so each row works on a copy.
    nlohmann::json chunk = c.chunk;
    apply_chat_completions_usage(chunk);
    // Comparing the whole document also proves that the provider's own keys survive unchanged,
    // even an unusable one such as the -3.
    EXPECT_EQ(chunk, c.expected) << c.name;
  }
}

TEST(ChatChunkJson, ReadsTheGenericFormLeniently) {
  struct Case {
    std::string name;
    std::string value;
    std::string expected;  // to_json of what was read
  };
  // nlohmann::json keeps object keys sorted by default, so dump gives choices, then these members,
  // then usage; that lets the rows splice this piece into the middle.
  const std::string no_top =
      R"("created":null,"id":null,"model":null,"object":null,"service_tier":null,"system_fingerprint":null)";
  // There is no reasoning_content here: unlike the other members it is left out when unset, not
  // written as null.
  const std::string empty_delta =
      R"({"content":null,"function_call":null,"refusal":null,"role":null,"tool_calls":null})";
  // A mistyped member counts as unset: id 5 and created -1 become null, and the tool call index -2
  // becomes 0. Usage differs from the raw function above, which leaves a usage of 3 alone; here
  // the same 3 reads as five zeros.
  const std::vector<Case> cases = {
      {"not an object", "[1]", R"({"choices":[],)" + no_top + "}"},
      {"mistyped members are left out", R"({"id":5,"model":null,"created":-1,"choices":"x","usage":3})",
       R"({"choices":[],)" + no_top +
           R"(,"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,)"
           R"("output_thinking_tokens":0,"output_tokens":0}})"},
      {"choices that are not objects are skipped; a message form is not a delta",
       R"({"choices":[1,{"index":2,"message":{"content":"m"},"finish_reason":"stop"}]})",
       R"({"choices":[{"delta":)" + empty_delta + R"(,"finish_reason":"stop","index":2,"logprobs":null}],)" +
           no_top + "}"},
      {"reasoning, tool calls and a function call",
       R"({"id":"r","created":9,"choices":[{"delta":{"reasoning_content":"think",)"
       R"("tool_calls":[7,{"index":1,"id":"c1","function":{"name":"n","arguments":4}},{"index":-2}],)"
       R"("function_call":{"arguments":"{}"}}}]})",
       R"({"choices":[{"delta":{"content":null,"function_call":{"arguments":"{}","name":null},)"
       R"("reasoning_content":"think","refusal":null,"role":null,"tool_calls":[)"
       R"({"function":{"arguments":null,"name":"n"},"id":"c1","index":1,"type":null},)"
       R"({"function":null,"id":null,"index":0,"type":null}]},"finish_reason":null,"index":0,"logprobs":null}],)"
       R"("created":9,"id":"r","model":null,"object":null,"service_tier":null,"system_fingerprint":null})"},
  };
  for (const Case& c : cases) {
    const ChatChunk chunk = chunk_from_json(nlohmann::json::parse(c.value));
    EXPECT_EQ(to_json(chunk).dump(), c.expected) << c.name;
    // What to_json writes reads back as the same chunk.
    EXPECT_TRUE(chunk_from_json(to_json(chunk)) == chunk) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::models
