#include "session/store/fingerprint.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  // A second digest that continues from this one's state.
  Sha256 fork() const {
    Sha256 copy;
    copy.ok_ = ok_ && copy.ok_ && EVP_MD_CTX_copy_ex(copy.ctx_.get(), ctx_.get()) == 1;
    return copy;
  }
  void update(std::string_view bytes) {
    if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
  }
  void update_byte(unsigned char byte) {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_.get(), &byte, 1) == 1;
  }
  // Empty when OpenSSL failed, which only happens when it cannot allocate.
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1) return {};
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
      out.push_back(kDigits[digest[i] >> 4]);
      out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
  bool ok_ = false;
};

void add_message(Sha256& sha, const OpenAiMessage& message) {
  sha.update(llm::models::role_name(message.role));
  sha.update_byte(0x00);
  sha.update(message.content);
  sha.update_byte(0x00);
  if (message.tool_calls) sha.update(llm::models::serialize_tool_calls_json(*message.tool_calls));
  sha.update_byte(0x00);
  if (message.tool_call_id) sha.update(*message.tool_call_id);
  sha.update_byte(0xFF);
}

}  // namespace

std::optional<std::string> tool_calls_json(const OpenAiMessage& message) {
  if (!message.tool_calls) return std::nullopt;
  return llm::models::serialize_tool_calls_json(*message.tool_calls);
}

std::string revision_fingerprint(std::span<const OpenAiMessage> messages) {
  Sha256 sha;
  for (const auto& message : messages) add_message(sha, message);
  return sha.hex();
}

PrefixFingerprints prefix_and_full_fingerprints(std::span<const OpenAiMessage> messages, std::size_t prefix) {
  Sha256 sha;
  PrefixFingerprints out;
  for (std::size_t i = 0; i <= messages.size(); ++i) {
    if (i == prefix) out.prefix = sha.fork().hex();
    if (i < messages.size()) add_message(sha, messages[i]);
  }
  if (prefix > messages.size()) out.prefix = {};
  out.full = sha.hex();
  return out;
}

bool message_lists_differ(std::span<const OpenAiMessage> stored, std::span<const OpenAiMessage> fresh) {
  if (stored.size() != fresh.size()) return true;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& a = stored[i];
    const auto& b = fresh[i];
    if (a.role != b.role || a.content != b.content || a.tool_call_id != b.tool_call_id) return true;
    if (tool_calls_json(a) != tool_calls_json(b)) return true;
  }
  return false;
}

}  // namespace libdrov::session::store
