// The quick reading of a chat-completions stream event against the full reader: an event the
// scan takes, or one that fits the skeleton of the event before it, reads as the full reader
// reads it. The input is two events, split at its first newline (one event read twice without).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_input.h"
#include "llm/models/client/openai_chunk_scan.h"
#include "llm/models/client/openai_wire.h"

using namespace libdrov;
namespace client = llm::models::client;

namespace {

std::optional<llm::models::ChatChunk> full_reading(std::string_view event) {
  auto record = client::parse_chunk(event);
  if (!record) return std::nullopt;
  return client::stream_item(std::move(*record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::with_seed(data, size, [](std::uint8_t seed, std::string_view text) {
    const std::size_t split = text.find('\n');
    const std::string_view first = text.substr(0, split);
    const std::string_view second = split == std::string_view::npos ? first : text.substr(split + 1);
    // One chunk read into by every reading, as a stream's room is.
    llm::models::ChatChunk room;
    for (const std::string_view event : {first, second}) {
      if (!client::scan_plain_chunk(event, room)) continue;
      const auto full = full_reading(event);
      fuzz::require(full && room == *full, "the scan reads what the full reader reads");
    }
    const auto kept = client::scan_plain_chunk(first);
    if (!kept) return;
    client::ChunkSkeleton skeleton;
    skeleton.keep(first, *kept);
    if ((seed & 1) != 0) room = llm::models::ChatChunk{};
    const llm::models::ChatChunk before = room;
    if (!skeleton.read(second, room)) {
      fuzz::require(room == before, "a chunk that does not fit leaves the room as it was");
      return;
    }
    const auto full = full_reading(second);
    fuzz::require(full && room == *full, "a chunk that fits its skeleton reads as the full reader reads it");
  });
}
