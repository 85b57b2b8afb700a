/*
 * Runs each row of one table through deserialize_stream_event and, on success, through
 * serialize_stream_event, then compares the printed value or the failure text. The accepted rows
 * cover eight event types and four delta types, with members in varying order and with extra or
 * null members that must disappear. The rejected rows reveal two stages of reading: the object and
 * its type are checked against the text, then the remaining members are read according to the
 * type. That split decides whether a failure message ends in a line and column.
 */
#include "messages_client/stream_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"

namespace libdrov::messages_client {
namespace {

// One expected field serves both outcomes without a flag. They cannot be confused, as a written
// event starts with a brace and no failure text in the table does.
struct EventCase {
  const char* name;
  // Holds the JSON of a single event; a second value behind it is refused, as the trailing value
  // row shows.
  const char* data;
  const char* expected;  // the event's value printed, or the failure text
};

// Required members differ by event. The message in message_start may lack content, which then
// becomes [], while a whole response without content is refused; its usage needs input_tokens. In
// message_delta, usage needs output_tokens but may leave input_tokens out or null. An index
// reaches 18446744073709551615, the largest u64, and neither -1 nor 1.5 is accepted. Members are
// checked in a fixed order, so a message_delta holding nothing but its type names delta and not
// usage.
const std::vector<EventCase> kEvents = {
    {"message start, content left out",
     R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant","model":"x","stop_reason":null,"usage":{"input_tokens":3,"output_tokens":1,"cache_creation_input_tokens":2}}})",
     R"({"message":{"content":[],"id":"m1","model":"x","role":"assistant","type":"message","usage":{"cache_creation_input_tokens":2,"input_tokens":3,"output_tokens":1}},"type":"message_start"})"},
    {"message start with content",
     R"({"message":{"content":[{"type":"text","text":"a"}],"id":"m1","type":"message","role":"assistant","model":"x","usage":{"input_tokens":3,"output_tokens":1}},"type":"message_start"})",
     R"({"message":{"content":[{"text":"a","type":"text"}],"id":"m1","model":"x","role":"assistant","type":"message","usage":{"input_tokens":3,"output_tokens":1}},"type":"message_start"})"},
    {"block start, type last",
     R"({"index":0,"content_block":{"type":"tool_use","id":"t","name":"n","input":{}},"type":"content_block_start"})",
     R"({"content_block":{"id":"t","input":{},"name":"n","type":"tool_use"},"index":0,"type":"content_block_start"})"},
    {"text delta",
     R"({"type":"content_block_delta","index":18446744073709551615,"delta":{"text":"é","type":"text_delta"}})",
     R"({"delta":{"text":"é","type":"text_delta"},"index":18446744073709551615,"type":"content_block_delta"})"},
    {"input json delta",
     R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a"}})",
     R"({"delta":{"partial_json":"{\"a","type":"input_json_delta"},"index":1,"type":"content_block_delta"})"},
    {"thinking delta",
     R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"t"}})",
     R"({"delta":{"thinking":"t","type":"thinking_delta"},"index":0,"type":"content_block_delta"})"},
    {"signature delta",
     R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",
     R"({"delta":{"signature":"s","type":"signature_delta"},"index":0,"type":"content_block_delta"})"},
    {"block stop", R"({"type":"content_block_stop","index":2})",
     R"({"index":2,"type":"content_block_stop"})"},
    {"message delta, output count only",
     R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":9}})",
     R"({"delta":{"stop_reason":"end_turn"},"type":"message_delta","usage":{"output_tokens":9}})"},
    {"message delta, null input count, new reason",
     R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_sequence":"##"},"usage":{"input_tokens":null,"output_tokens":9,"server_tool_use":{}}})",
     R"({"delta":{"stop_reason":"refusal","stop_sequence":"##"},"type":"message_delta","usage":{"output_tokens":9}})"},
    {"message delta, empty delta, all counts",
     R"({"type":"message_delta","delta":{},"usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4}})",
     R"({"delta":{},"type":"message_delta","usage":{"cache_creation_input_tokens":3,"cache_read_input_tokens":4,"input_tokens":1,"output_tokens":2}})"},
    {"message stop with members", R"({"type":"message_stop","extra":[1,2],"x":{}})",
     R"({"type":"message_stop"})"},
    {"ping with members", R"({"a":null,"type":"ping"})", R"({"type":"ping"})"},
    {"error",
     R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded","request_id":"r"}})",
     R"({"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})"},
    // Failures of the event's own members carry a position; those of the members set aside do not.
    {"not an object", R"("ping")",
     "invalid type: string \"ping\", expected internally tagged enum StreamEvent at line 1 column 6"},
    {"no type", R"({"index":0})", "missing field `type` at line 1 column 11"},
    {"type twice", R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
    {"type not a string", R"({"type":7})",
     "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
    {"unknown type", R"({"type":"message_end"})",
     "unknown variant `message_end`, expected one of `message_start`, `content_block_start`, "
     "`content_block_delta`, "
     "`content_block_stop`, `message_delta`, `message_stop`, `ping`, `error` at line 1 column 21"},
    {"trailing value", R"({"type":"ping"} {})", "trailing characters at line 1 column 17"},
    {"malformed", R"({"type":"ping")", "EOF while parsing an object at line 1 column 14"},
    {"unknown delta type", R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta"}})",
     "unknown variant `citations_delta`, expected one of `text_delta`, `input_json_delta`, `thinking_delta`, "
     "`signature_delta`"},
    {"delta not an object", R"({"type":"content_block_delta","index":0,"delta":"x"})",
     "invalid type: string \"x\", expected internally tagged enum ContentDelta"},
    {"delta without its member",
     R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta"}})",
     "missing field `partial_json`"},
    {"delta without type", R"({"type":"content_block_delta","index":0,"delta":{"text":"a"}})",
     "missing field `type`"},
    {"index before delta", R"({"type":"content_block_delta"})", "missing field `index`"},
    {"index negative", R"({"type":"content_block_stop","index":-1})",
     "invalid value: integer `-1`, expected u64"},
    {"index fraction", R"({"type":"content_block_stop","index":1.5})",
     "invalid type: floating point `1.5`, expected u64"},
    {"index a string", R"({"type":"content_block_stop","index":"1"})",
     "invalid type: string \"1\", expected u64"},
    {"member set aside twice", R"({"type":"content_block_stop","index":1,"index":2})",
     "duplicate field `index`"},
    {"delta before usage", R"({"type":"message_delta"})", "missing field `delta`"},
    {"delta usage without output", R"({"type":"message_delta","delta":{},"usage":{"input_tokens":1}})",
     "missing field `output_tokens`"},
    {"message without usage",
     R"({"type":"message_start","message":{"id":"i","type":"t","role":"assistant","model":"m"}})",
     "missing field `usage`"},
    {"message usage without input",
     R"({"type":"message_start","message":{"id":"i","type":"t","role":"assistant","model":"m","usage":{"output_tokens":1}}})",
     "missing field `input_tokens`"},
    {"block start of another kind",
     R"({"type":"content_block_start","index":0,"content_block":{"type":"web_search_tool_result"}})",
     "unknown variant `web_search_tool_result`, expected one of `text`, `image`, `document`, `tool_use`, "
     "`tool_result`, `thinking`, `redacted_thinking`, `search_result`"},
    {"error without message", R"({"type":"error","error":{"type":"x"}})", "missing field `message`"},
};

// The type may come last, as in the second block start form, so members met before it have to be
// kept until the kind is known. Positions are lost on that way: a second type fails at column 21,
// the closing quote of its name, while a second index is reported without a position. Reading
// members straight from the text would therefore change the expected messages.
TEST(MessagesStreamEvent, ReadsAndWritesBackEveryKind) {
  for (const EventCase& c : kEvents) {
    // The result is either an event or an error, so it is tested before it is dereferenced in the
    // next line.
    auto event = deserialize_stream_event(c.data);
    // Output is built from the typed event, not from the input text, so a member the event has no
    // place for, such as request_id in the error row, cannot reach got.
    const std::string got = event ? base::json::write(serialize_stream_event(*event)) : event.error().message;
    // A mismatch is recorded and the loop goes on, so one run reports each failing row. The name
    // tells apart rows with similar failure texts.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::messages_client
