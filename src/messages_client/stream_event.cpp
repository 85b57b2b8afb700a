#include "messages_client/stream_event.h"

#include "base/record/read.h"
#include "base/record/writer.h"

namespace libdrov::messages_client {

base::Result<StreamEvent> deserialize_stream_event(std::string_view data) {
  return base::record::read_json<StreamEvent>(data);
}

nlohmann::json serialize_stream_event(const StreamEvent& event) { return base::record::write_sorted(event); }

}  // namespace libdrov::messages_client
