// The pieces of a Gemini request, made afresh for every call: the history as contents and a
// system text (tool results grouped per turn, so each model turn's calls are answered in one
// content), the tool definitions as function declarations with schema keywords the protocol
// refuses removed, and the whole body with its generation configuration. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/models/client/gemini_wire.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models::client {

struct GeminiContents {
  std::optional<std::string> system_instruction;
  std::vector<GeminiContent> contents;
};

// The system text (the prompt, then every system message's content, joined by "\n") and one
// content per user or assistant message. Consecutive tool messages become one "user" content of
// function responses. Assistant parts: the reasoning (as a thought), the text, then the calls,
// whether stored as calls or written as an embedded block. Never fails: history of another shape
// falls back to "unknown" names and {"output": text} responses.
GeminiContents build_generate_request(std::vector<OpenAiMessage> history,
                                      const std::optional<std::string>& system_prompt);

// The function of every definition that has one, its parameters cleaned, as the one tool of the
// request; none without definitions. Fails with "Failed to deserialize FunctionDeclaration from
// tool.function" (the reading failure as cause) when a function lacks a text `name` or
// `description`.
base::Result<std::optional<std::vector<GeminiTool>>> convert_tools(
    const std::optional<std::vector<nlohmann::json>>& tools);

// Removes "$schema" and "additionalProperties" from every object, at every depth.
void clean_gemini_schema(nlohmann::json& value);

// A stored tool result as the output of a function response, cut to 32,000 bytes.
std::string gemini_tool_result_text(const nlohmann::json& result);

// The record's sampling as the protocol's generation configuration (the output limit capped at
// 2147483647).
GeminiGenerationConfig gemini_generation_config(const GeminiClientSettings& settings);

GenerateContentRequest generate_content_request(GeminiContents contents,
                                                std::optional<std::vector<GeminiTool>> tools,
                                                const GeminiGenerationConfig& generation);

// The raw-request packet: {"system_instruction", "contents", "tools"}, null where absent.
nlohmann::json gemini_request_packet(const GeminiContents& contents,
                                     const std::optional<std::vector<GeminiTool>>& tools);

}  // namespace libdrov::llm::models::client
