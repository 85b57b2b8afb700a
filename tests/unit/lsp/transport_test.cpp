/*
 * Tests both directions of the message transport: bytes read into messages, and messages written
 * as frames. For reading, ShownReader wraps MessageReader and turns each message into a line of
 * text, which lets the shared split runner compare results for input fed in pieces. A body that
 * cannot be used is skipped, but a fault in the framing ends reading, after the messages before it
 * have been delivered. For writing, each frame is compared byte for byte with an encoded literal.
 */
#include "lsp/transport.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/split_feed.h"

namespace libdrov::lsp {
namespace {

using base::framing::encode;

// MessageReader with each message shown as "{kind} {method or id}", for the split runner.
struct ShownReader {
  MessageReader reader;
  // Messages are shown before the result of the feed is returned, so those completed ahead of a
  // framing fault in the same piece still reach `out`. The oversized row needs this: its valid
  // publication is expected together with the error.
  base::Result<void> feed(std::string_view bytes, std::vector<std::string>& out) {
    std::vector<IncomingMessage> messages;
    auto fed = reader.feed(bytes, messages);
    for (const IncomingMessage& m : messages) {
      switch (m.kind) {
        case IncomingMessage::Kind::Unreadable: out.push_back("unreadable"); break;
        // dump() keeps the JSON type of an id visible: the number 1 shows as 1, the text s1 as
        // "s1" in quotes.
        case IncomingMessage::Kind::Response: out.push_back("response " + m.response.id->dump()); break;
        case IncomingMessage::Kind::ServerRequest:
          out.push_back("request " + m.request.id.dump() + " " + m.request.method);
          break;
        case IncomingMessage::Kind::ServerNotification:
          out.push_back("notification " + m.request.method + " " + m.request.params.dump());
          break;
      }
    }
    return fed;
  }
  // Input that ends within a frame is no fault while feeding, since more bytes could follow; it
  // becomes an error once the end is announced. The last row declares 10 bytes, supplies one and
  // expects "early eof".
  base::Result<void> finish() { return reader.finish(); }
};

TEST(MessageReader, SkipsUnreadableBodiesAndStopsOnlyAtFramingFaults) {
  struct Row {
    const char* name;
    std::string input;
    libdrov::testing::Decoded<std::string> expected;
  };
  const std::string publish =
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"a":1}})";
  // The limit is 64 * 1024 * 1024 = 67108864 bytes, and the oversized row declares one more
  // without sending a body, so the header alone must cause the error. In the bad-header row the
  // valid publication that follows must not be delivered, because reading has already stopped.
  const Row rows[] = {
      {"answer, text-id request, notification",
       encode(R"({"jsonrpc":"2.0","id":1,"result":{}})") +
           encode(R"({"jsonrpc":"2.0","id":"s1","method":"workspace/configuration"})") + encode(publish),
       {{"response 1", R"(request "s1" workspace/configuration)",
         R"(notification textDocument/publishDiagnostics {"a":1})"},
        {}}},
      {"malformed bodies skipped",
       encode("{not json") + encode("") + encode("[1]") + encode(R"({"id":1})") + encode("\xff\xfe") +
           encode(publish),
       {{R"(notification textDocument/publishDiagnostics {"a":1})"}, {}}},
      {"an oversized length ends reading",
       encode(publish) + "Content-Length: 67108865\r\n\r\n",
       {{R"(notification textDocument/publishDiagnostics {"a":1})"},
        "message body of 67108865 bytes exceeds the limit of 67108864 bytes"}},
      {"a bad header ends reading", "X: 1\r\n\r\n" + encode(publish), {{}, "Missing Content-Length header"}},
      {"the end inside a body",
       encode(publish) + "Content-Length: 10\r\n\r\n{",
       {{R"(notification textDocument/publishDiagnostics {"a":1})"}, "early eof"}},
  };
  for (const Row& row : rows)
    libdrov::testing::expect_every_split(ShownReader{}, row.name, row.input, row.expected);
}

TEST(Frames, WriteCompactBodiesWithMembersInOrder) {
  const nlohmann::json params = {
      {"rootUri", "file:///w"}, {"processId", 42}, {"capabilities", nlohmann::json::object()}};
  // The envelope keeps the order jsonrpc, id, method, params, while the members inside params come
  // out sorted by key, as nlohmann::json stores them: capabilities, processId, rootUri.
  EXPECT_EQ(
      request_frame(1, "initialize", params),
      encode(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},"processId":42,)"
             R"("rootUri":"file:///w"}})"));
  // Null params leave the member out altogether, whereas the empty object below is written as {}.
  EXPECT_EQ(request_frame(2, "shutdown", nullptr), encode(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})"));
  EXPECT_EQ(notification_frame("initialized", nlohmann::json::object()),
            encode(R"({"jsonrpc":"2.0","method":"initialized","params":{}})"));
  // The id of an answer keeps the type it was given, text here and a number in the error frame
  // below.
  EXPECT_EQ(result_frame("cfg", nlohmann::json::array({nullptr, nullptr})),
            encode(R"({"jsonrpc":"2.0","id":"cfg","result":[null,null]})"));
  EXPECT_EQ(error_frame(7, -32601, "Method not found"),
            encode(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})"));
}

}  // namespace
}  // namespace libdrov::lsp
