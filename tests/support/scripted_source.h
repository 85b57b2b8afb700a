// An event source for decoder tests: each script entry is an event's data, or a transport
// failure ("!" and its text); then the end.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "llm/models/client/openai_stream_decoder.h"

namespace libdrov::test {

class ScriptedSource final : public llm::models::client::SseEventSource {
 public:
  explicit ScriptedSource(std::vector<std::string> script) : script_(std::move(script)) {}
  std::optional<base::Result<base::sse::EventView>> next(const std::stop_token&) override {
    if (at_ == script_.size()) return std::nullopt;
    const std::string& s = script_[at_++];
    if (s.starts_with("!")) return base::Result<base::sse::EventView>(base::fail(s.substr(1)));
    return base::Result<base::sse::EventView>(base::sse::EventView{"message", s, std::nullopt, std::nullopt});
  }

 private:
  std::vector<std::string> script_;
  std::size_t at_ = 0;
};

}  // namespace libdrov::test
