// JSON-RPC over a pipe: lines out of the line decoder, each classified as a response, a server
// request or a notification. A server request answered with `serialize_result_message` reads
// back as a response to the same id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/framing/lines.h"
#include "base/jsonrpc/jsonrpc.h"
#include "fuzz_input.h"

using namespace libdrov;
namespace rpc = base::jsonrpc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  base::framing::LineDecoder decoder;
  std::vector<std::string> lines;
  if (!decoder.feed(fuzz::as_text(data, size), lines) || !decoder.finish(lines)) return 0;
  for (const std::string& line : lines) {
    const rpc::IncomingMessage message = rpc::read_incoming_message(line);
    switch (message.kind) {
      case rpc::IncomingMessage::Kind::Unreadable: break;
      case rpc::IncomingMessage::Kind::Response: (void)rpc::id_matches(message.response.id, 1); break;
      case rpc::IncomingMessage::Kind::ServerRequest: {
        const std::string answer = rpc::serialize_result_message(message.request.id, message.request.params);
        const rpc::IncomingMessage back = rpc::read_incoming_message(answer);
        fuzz::require(back.kind == rpc::IncomingMessage::Kind::Response, "an answer reads as a response");
        fuzz::require(back.response.id == message.request.id, "an answer keeps the request's id");
        (void)rpc::serialize_error_message(message.request.id, -32601, message.request.method);
        break;
      }
      case rpc::IncomingMessage::Kind::ServerNotification: break;
    }
  }
  return 0;
}
