/*
 * Turns messages into a SHA-256 digest that can be read midway, extended and copied, and compares
 * two histories field by field. Both the digest and the comparison use the same JSON text for tool
 * calls, so they agree on what counts as a change. An OpenSSL failure sticks in `ok_`: later
 * additions are ignored and the result is an empty string, so callers must not take an empty
 * fingerprint as a match.
 */
#include "session/store/fingerprint.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;

// Once `ok` is false nothing more is hashed. Empty text is skipped because it adds no bytes; the
// separators written by `add` still mark its place.
void update(evp_md_ctx_st* ctx, bool& ok, std::string_view bytes) {
  if (ok && !bytes.empty()) ok = EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1;
}

void update_byte(evp_md_ctx_st* ctx, bool& ok, unsigned char byte) {
  if (ok) ok = EVP_DigestUpdate(ctx, &byte, 1) == 1;
}

}  // namespace

void FingerprintState::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

FingerprintState::FingerprintState() : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

FingerprintState::FingerprintState(const FingerprintState& other) : ctx_(EVP_MD_CTX_new()) {
  // A copy of a failed or moved-from state is failed too; the `ok_` test comes first because such
  // a state may have no context to copy from.
  ok_ = other.ok_ && ctx_ != nullptr && EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()) == 1;
}

FingerprintState& FingerprintState::operator=(const FingerprintState& other) {
  if (this != &other) *this = FingerprintState(other);
  return *this;
}

FingerprintState::FingerprintState(FingerprintState&& other) noexcept
    : ctx_(std::move(other.ctx_)), ok_(std::exchange(other.ok_, false)) {}

FingerprintState& FingerprintState::operator=(FingerprintState&& other) noexcept {
  ctx_ = std::move(other.ctx_);
  ok_ = std::exchange(other.ok_, false);
  return *this;
}

void FingerprintState::add(const OpenAiMessage& message) {
  if (!ok_) return;
  evp_md_ctx_st* ctx = ctx_.get();
  update(ctx, ok_, llm::models::role_name(message.role));
  update_byte(ctx, ok_, 0x00);
  update(ctx, ok_, message.content);
  update_byte(ctx, ok_, 0x00);
  if (message.tool_calls) update(ctx, ok_, llm::models::serialize_tool_calls_json(*message.tool_calls));
  update_byte(ctx, ok_, 0x00);
  if (message.tool_call_id) update(ctx, ok_, *message.tool_call_id);
  update_byte(ctx, ok_, 0xFF);
}

std::string FingerprintState::hex() const {
  // Finishing a digest consumes it, so a copy is finished and this state goes on.
  const FingerprintState done(*this);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (!done.ok_ || EVP_DigestFinal_ex(done.ctx_.get(), digest.data(), &size) != 1) return {};
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0F]);
  }
  return out;
}

std::optional<std::string> tool_calls_json(const OpenAiMessage& message) {
  if (!message.tool_calls) return std::nullopt;
  return llm::models::serialize_tool_calls_json(*message.tool_calls);
}

std::string revision_fingerprint(std::span<const OpenAiMessage> messages) {
  FingerprintState state;
  for (const auto& message : messages) state.add(message);
  return state.hex();
}

PrefixFingerprints prefix_and_full_fingerprints(std::span<const OpenAiMessage> messages, std::size_t prefix) {
  PrefixFingerprints out;
  // Runs one step past the last message so that a prefix equal to the full length is caught. With
  // 3 messages and prefix 3 the digest is read at i = 3; prefix 0 gives the digest of no input,
  // and a prefix above 3 leaves `out.prefix` empty.
  for (std::size_t i = 0; i <= messages.size(); ++i) {
    if (i == prefix) out.prefix = out.after_all.hex();
    if (i < messages.size()) out.after_all.add(messages[i]);
  }
  out.full = out.after_all.hex();
  return out;
}

bool message_lists_differ(std::span<const OpenAiMessage> stored, std::span<const OpenAiMessage> fresh) {
  if (stored.size() != fresh.size()) return true;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& a = stored[i];
    const auto& b = fresh[i];
    if (a.role != b.role || a.content != b.content || a.tool_call_id != b.tool_call_id) return true;
    // The JSON text is built last, for pairs whose cheaper fields already match.
    if (tool_calls_json(a) != tool_calls_json(b)) return true;
  }
  return false;
}

}  // namespace libdrov::session::store
