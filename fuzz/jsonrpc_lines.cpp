// JSON-RPC over a pipe: lines out of the line decoder, each classified as a response, a server
// request or a notification. A server request answered with `serialize_result_message` reads
// back as a response to the same id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/framing/lines.h"
#include "fuzz_input.h"
#include "llm/tools/mcp/jsonrpc.h"

using namespace libdrov;
namespace mcp = llm::tools::mcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  base::framing::LineDecoder decoder;
  std::vector<std::string> lines;
  if (!decoder.feed(fuzz::as_text(data, size), lines) || !decoder.finish(lines)) return 0;
  for (const std::string& line : lines) {
    const mcp::IncomingMessage message = mcp::read_incoming_message(line);
    switch (message.kind) {
      case mcp::IncomingMessage::Kind::Unreadable: break;
      case mcp::IncomingMessage::Kind::Response:
        (void)mcp::id_matches(message.response.id, 1);
        if (message.response.error) (void)mcp::read_rpc_error(message.response.error->data.value_or(nullptr));
        break;
      case mcp::IncomingMessage::Kind::ServerRequest: {
        const std::string answer = mcp::serialize_result_message(message.request.id, message.request.params);
        const mcp::IncomingMessage back = mcp::read_incoming_message(answer);
        fuzz::require(back.kind == mcp::IncomingMessage::Kind::Response, "an answer reads as a response");
        fuzz::require(back.response.id == message.request.id, "an answer keeps the request's id");
        (void)mcp::serialize_error_message(message.request.id, -32601, message.request.method);
        break;
      }
      case mcp::IncomingMessage::Kind::ServerNotification: break;
    }
  }
  return 0;
}
