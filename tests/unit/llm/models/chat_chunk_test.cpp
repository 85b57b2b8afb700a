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
  const nlohmann::json zeros = {{"input_tokens", 0},
                                {"input_cached_tokens", 0},
                                {"output_tokens", 0},
                                {"output_thinking_tokens", 0},
                                {"cache_creation_input_tokens", 0}};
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
    nlohmann::json chunk = c.chunk;
    apply_chat_completions_usage(chunk);
    EXPECT_EQ(chunk, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::models
