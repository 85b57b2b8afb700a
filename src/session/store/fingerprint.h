// How a message is compared and fingerprinted for storage: the `tool_calls` column text, the
// revision fingerprint (SHA-256 over role, content, tool calls and tool call id of each message)
// and the pairwise comparison of two histories. Pure; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "llm/models/message.h"

struct evp_md_ctx_st;

namespace libdrov::session::store {

// The message's tool-call list as compact JSON ("[]" for a present empty list); none without a list.
std::optional<std::string> tool_calls_json(const llm::models::OpenAiMessage& message);

// 64 lower-case hexadecimal digits. Per message: role, 0x00, content, 0x00, tool calls JSON (or
// nothing), 0x00, tool call id (or nothing), 0xFF. Reasoning text takes no part. Computed in one
// pass without building the whole byte sequence.
std::string revision_fingerprint(std::span<const llm::models::OpenAiMessage> messages);

// The running digest of a fingerprint: messages added one by one, readable at any point, copied
// to continue a known prefix in two directions. A failed OpenSSL allocation makes `hex` empty.
class FingerprintState {
 public:
  FingerprintState();
  FingerprintState(const FingerprintState& other);
  FingerprintState& operator=(const FingerprintState& other);
  // A moved-from state is failed: its `hex` is empty.
  FingerprintState(FingerprintState&& other) noexcept;
  FingerprintState& operator=(FingerprintState&& other) noexcept;
  ~FingerprintState() = default;

  void add(const llm::models::OpenAiMessage& message);
  // The fingerprint of the messages added so far; the state can go on taking messages.
  std::string hex() const;

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  bool ok_ = false;
};

// The fingerprints of the first `prefix` messages and of all of them, from one pass.
struct PrefixFingerprints {
  std::string prefix;
  std::string full;
  FingerprintState after_all;
};
PrefixFingerprints prefix_and_full_fingerprints(std::span<const llm::models::OpenAiMessage> messages,
                                                std::size_t prefix);

// For two lists of equal length (lists of other lengths always differ): true at the first pair whose role,
// content, tool call id or tool calls JSON differ (present against absent counts as different). Reasoning
// text is not compared.
bool message_lists_differ(std::span<const llm::models::OpenAiMessage> stored,
                          std::span<const llm::models::OpenAiMessage> fresh);

}  // namespace libdrov::session::store
