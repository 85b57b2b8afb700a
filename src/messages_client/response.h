// The answer to a request that is not streamed, with the speaker, the stop reason and the token
// counts that it shares with the stream events. Read from the body text (failures end in " at
// line L column C"); handed on as a JSON value whose objects sort their members. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/reader.h"
#include "messages_client/content_block.h"

namespace libdrov::messages_client {

enum class Role { User, Assistant };
constexpr auto record_names(Role) { return std::array<std::string_view, 2>{"user", "assistant"}; }

// Why the model stopped. The five reasons of the protocol are named; a reason the service adds
// later is kept as its text and written back unchanged, so that a new reason does not fail a
// whole answer.
struct StopReason {
  enum class Kind { EndTurn, MaxTokens, StopSequence, ToolUse, PauseTurn, Other };
  std::string name;

  Kind kind() const;
  friend bool operator==(const StopReason&, const StopReason&) = default;

  template <typename J>
  friend void to_json(J& out, const StopReason& reason) {
    out = reason.name;
  }
  // The record reader's hook: any string.
  struct Reader {
    template <typename Src>
    static base::record::Read<StopReason> read(Src& src) {
      auto name = base::record::read_value<Src, std::string>(src);
      if (!name) return std::unexpected(std::move(name.error()));
      return StopReason{std::move(*name)};
    }
  };
};

struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;
  static constexpr auto kRecord =
      rec::describe<Usage>("struct Usage", rec::field("input_tokens", &Usage::input_tokens),
                           rec::field("output_tokens", &Usage::output_tokens),
                           rec::field("cache_creation_input_tokens", &Usage::cache_creation_input_tokens),
                           rec::field("cache_read_input_tokens", &Usage::cache_read_input_tokens));
  friend bool operator==(const Usage&, const Usage&) = default;
};

struct MessagesResponse {
  std::string id;
  std::string type;  // kept exactly as received
  Role role = Role::Assistant;
  std::vector<ContentBlock> content;
  std::string model;
  std::optional<StopReason> stop_reason;
  std::optional<std::string> stop_sequence;
  Usage usage;
  static constexpr auto kRecord = rec::describe<MessagesResponse>(
      "struct MessagesResponse", rec::field("id", &MessagesResponse::id),
      rec::field("type", &MessagesResponse::type), rec::field("role", &MessagesResponse::role),
      rec::field("content", &MessagesResponse::content), rec::field("model", &MessagesResponse::model),
      rec::field("stop_reason", &MessagesResponse::stop_reason).read_with<StopReason::Reader>(),
      rec::field("stop_sequence", &MessagesResponse::stop_sequence),
      rec::field("usage", &MessagesResponse::usage));
  friend bool operator==(const MessagesResponse&, const MessagesResponse&) = default;
};

// Reads the body text of a successful single request.
base::Result<MessagesResponse> deserialize_messages_response(std::string_view text);
nlohmann::json serialize_messages_response(const MessagesResponse& response);

// Entry writers shared with the stream events: each adds one member to an object being built.
void messages_role_entry(nlohmann::json& object, Role role);
void messages_stop_reason_entry(nlohmann::json& object, const StopReason& reason);
void messages_usage_entry(nlohmann::json& object, const Usage& usage);

}  // namespace libdrov::messages_client
