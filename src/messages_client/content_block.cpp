/*
 * Converts content blocks between JSON and their C++ types through the member tables declared with
 * those types, so a new member is added there and not here. Text output keeps the declared order;
 * values go through write_sorted.
 */
#include "messages_client/content_block.h"

#include "base/json/write.h"
#include "base/record/writer.h"
#include "messages_client/record_support.h"

namespace libdrov::messages_client {

base::Result<ContentBlock> read_content_block(const nlohmann::json& value) {
  return detail::read_from_value<ContentBlock>(value);
}

base::Result<std::vector<ContentBlock>> read_content_blocks(const nlohmann::json& value) {
  return detail::read_from_value<std::vector<ContentBlock>>(value);
}

base::Result<CacheControl> deserialize_cache_control(const nlohmann::json& value) {
  return detail::read_from_value<CacheControl>(value);
}

void serialize_content_block(const ContentBlock& block, std::string& out) {
  base::record::append_text(out, block);
}

nlohmann::json content_block_to_value(const ContentBlock& block) { return base::record::write_sorted(block); }

void messages_content_entry(nlohmann::json& object, const std::vector<ContentBlock>& blocks) {
  detail::add_member(object, "content", base::record::write_sorted(blocks));
}

void messages_cache_control_entry(nlohmann::json& object) {
  detail::add_member(object, "cache_control", base::record::write_sorted(CacheControl{}));
}

// The marker is spelled out as text here, so it must stay equal to what CacheControl{} yields in
// messages_cache_control_entry. Passing the same flag along puts the comma right for the next
// member too.
void serialize_cache_control_field(std::string& out, bool& has_member) {
  if (has_member) out += ',';
  out += R"("cache_control":{"type":"ephemeral"})";
  has_member = true;
}

}  // namespace libdrov::messages_client
