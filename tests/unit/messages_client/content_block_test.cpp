#include "messages_client/content_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/read.h"
#include "base/json/write.h"

namespace libdrov::messages_client {
namespace {

struct BlockCase {
  const char* name;
  const char* input;  // one block as JSON text
  const char* body;   // written into a request body; "" when reading fails
  const char* value;  // printed from its JSON value, or the failure text
};

// Every block kind, source and citation read and written back on both paths.
const std::vector<BlockCase> kRoundTrips = {
    {"text alone", R"({"type":"text","text":"hi"})", R"({"type":"text","text":"hi"})",
     R"({"text":"hi","type":"text"})"},
    {"text with marker, tag last",
     R"({"text":"hi","cache_control":{"type":"ephemeral","ttl":"5m"},"type":"text"})",
     R"({"type":"text","text":"hi","cache_control":{"type":"ephemeral"}})",
     R"({"cache_control":{"type":"ephemeral"},"text":"hi","type":"text"})"},
    {"text with empty citations", R"({"type":"text","text":"a","citations":[]})",
     R"({"type":"text","text":"a","citations":[]})", R"({"citations":[],"text":"a","type":"text"})"},
    {"text with null citations and unknown members",
     R"({"type":"text","text":"a","citations":null,"x":[1,{"y":2}]})", R"({"type":"text","text":"a"})",
     R"({"text":"a","type":"text"})"},
    {"text with a citation",
     R"({"type":"text","text":"a","citations":[{"type":"search_result_location","source":"s","title":null,"cited_text":"c","search_result_index":18446744073709551615,"start_block_index":0,"end_block_index":2,"url":"u"}]})",
     R"({"type":"text","text":"a","citations":[{"type":"search_result_location","source":"s","cited_text":"c","search_result_index":18446744073709551615,"start_block_index":0,"end_block_index":2}]})",
     R"({"citations":[{"cited_text":"c","end_block_index":2,"search_result_index":18446744073709551615,"source":"s","start_block_index":0,"type":"search_result_location"}],"text":"a","type":"text"})"},
    {"citation with title",
     R"({"type":"text","text":"a","citations":[{"end_block_index":1,"start_block_index":1,"search_result_index":0,"cited_text":"c","title":"T","source":"s","type":"t"}]})",
     R"({"type":"text","text":"a","citations":[{"type":"t","source":"s","title":"T","cited_text":"c","search_result_index":0,"start_block_index":1,"end_block_index":1}]})",
     R"({"citations":[{"cited_text":"c","end_block_index":1,"search_result_index":0,"source":"s","start_block_index":1,"title":"T","type":"t"}],"text":"a","type":"text"})"},
    {"image base64, tag in the middle",
     R"({"type":"image","source":{"data":"QUJD","type":"base64","media_type":"image/png"}})",
     R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}})",
     R"({"source":{"data":"QUJD","media_type":"image/png","type":"base64"},"type":"image"})"},
    {"image url with marker",
     R"({"type":"image","source":{"type":"url","url":"https://x/y.png","cache_control":1},"cache_control":{"type":"ephemeral"}})",
     R"({"type":"image","source":{"type":"url","url":"https://x/y.png"},"cache_control":{"type":"ephemeral"}})",
     R"({"cache_control":{"type":"ephemeral"},"source":{"type":"url","url":"https://x/y.png"},"type":"image"})"},
    {"image file", R"({"type":"image","source":{"type":"file","file_id":"f1"}})",
     R"({"type":"image","source":{"type":"file","file_id":"f1"}})",
     R"({"source":{"file_id":"f1","type":"file"},"type":"image"})"},
    {"document with source only", R"({"type":"document","source":{"type":"file","file_id":"f"}})",
     R"({"type":"document","source":{"type":"file","file_id":"f"}})",
     R"({"source":{"file_id":"f","type":"file"},"type":"document"})"},
    {"document with everything",
     R"({"cache_control":{"type":"ephemeral"},"citations":{"enabled":false,"x":1},"context":"ctx","title":"T","source":{"type":"text","media_type":"text/plain","data":"d"},"type":"document"})",
     R"({"type":"document","source":{"type":"text","media_type":"text/plain","data":"d"},"title":"T","context":"ctx","citations":{"enabled":false},"cache_control":{"type":"ephemeral"}})",
     R"({"cache_control":{"type":"ephemeral"},"citations":{"enabled":false},"context":"ctx","source":{"data":"d","media_type":"text/plain","type":"text"},"title":"T","type":"document"})"},
    {"tool use with sorted input",
     R"({"type":"tool_use","id":"t1","name":"core_view","input":{"z":1,"a":[true,null]},"cache_control":{"type":"ephemeral"}})",
     R"({"type":"tool_use","id":"t1","name":"core_view","input":{"a":[true,null],"z":1},"cache_control":{"type":"ephemeral"}})",
     R"({"cache_control":{"type":"ephemeral"},"id":"t1","input":{"a":[true,null],"z":1},"name":"core_view","type":"tool_use"})"},
    {"tool use with null input", R"({"type":"tool_use","id":"t","name":"n","input":null})",
     R"({"type":"tool_use","id":"t","name":"n","input":null})",
     R"({"id":"t","input":null,"name":"n","type":"tool_use"})"},
    {"tool result bare", R"({"type":"tool_result","tool_use_id":"t"})",
     R"({"type":"tool_result","tool_use_id":"t"})", R"({"tool_use_id":"t","type":"tool_result"})"},
    {"tool result with false is_error",
     R"({"type":"tool_result","tool_use_id":"t","content":"out","is_error":false})",
     R"({"type":"tool_result","tool_use_id":"t","content":"out","is_error":false})",
     R"({"content":"out","is_error":false,"tool_use_id":"t","type":"tool_result"})"},
    {"thinking without signature", R"({"type":"thinking","thinking":"hm"})",
     R"({"type":"thinking","thinking":"hm"})", R"({"thinking":"hm","type":"thinking"})"},
    {"thinking with empty signature", R"({"type":"thinking","thinking":"hm","signature":""})",
     R"({"type":"thinking","thinking":"hm","signature":""})",
     R"({"signature":"","thinking":"hm","type":"thinking"})"},
    {"redacted thinking", R"({"type":"redacted_thinking","data":"EmwKAhgB"})",
     R"({"type":"redacted_thinking","data":"EmwKAhgB"})",
     R"({"data":"EmwKAhgB","type":"redacted_thinking"})"},
    {"search result with empty content", R"({"type":"search_result","source":"s","title":"t","content":[]})",
     R"({"type":"search_result","source":"s","title":"t","content":[]})",
     R"({"content":[],"source":"s","title":"t","type":"search_result"})"},
    {"search result with everything",
     R"({"type":"search_result","source":"s","title":"t","content":[{"text":"x","type":"anything"}],"citations":{"enabled":true},"cache_control":{"type":"ephemeral"}})",
     R"({"type":"search_result","source":"s","title":"t","content":[{"type":"anything","text":"x"}],"citations":{"enabled":true},"cache_control":{"type":"ephemeral"}})",
     R"({"cache_control":{"type":"ephemeral"},"citations":{"enabled":true},"content":[{"text":"x","type":"anything"}],"source":"s","title":"t","type":"search_result"})"},
    {"text escapes", "{\"type\":\"text\",\"text\":\"q\\\" b\\\\ \\u0001 \\n \\u00e9\"}",
     "{\"type\":\"text\",\"text\":\"q\\\" b\\\\ \\u0001 \\n \xC3\xA9\"}",
     "{\"text\":\"q\\\" b\\\\ \\u0001 \\n \xC3\xA9\",\"type\":\"text\"}"},
};

const std::vector<BlockCase> kFailures = {
    {"not an object", R"("text")", "",
     "invalid type: string \"text\", expected internally tagged enum ContentBlock"},
    {"no type", R"({"text":"a"})", "", "missing field `type`"},
    {"unknown type", R"({"type":"audio"})", "",
     "unknown variant `audio`, expected one of `text`, `image`, `document`, `tool_use`, `tool_result`, "
     "`thinking`, "
     "`redacted_thinking`, `search_result`"},
    {"required text null", R"({"type":"text","text":null})", "", "invalid type: null, expected a string"},
    {"tool result content as list", R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"text"}]})",
     "", "invalid type: sequence, expected a string"},
    {"is_error as text", R"({"type":"tool_result","tool_use_id":"t","is_error":"yes"})", "",
     "invalid type: string \"yes\", expected a boolean"},
    {"tool use without input", R"({"type":"tool_use","id":"t","name":"n"})", "", "missing field `input`"},
    {"tool use missing id first", R"({"type":"tool_use"})", "", "missing field `id`"},
    {"citations of text not a list", R"({"type":"text","text":"a","citations":{"enabled":true}})", "",
     "invalid type: map, expected a sequence"},
    {"citation index negative",
     R"({"type":"text","text":"a","citations":[{"type":"t","source":"s","cited_text":"c","search_result_index":-1,"start_block_index":0,"end_block_index":0}]})",
     "", "invalid value: integer `-1`, expected u64"},
    {"citation index fraction",
     R"({"type":"text","text":"a","citations":[{"type":"t","source":"s","cited_text":"c","search_result_index":1.5,"start_block_index":0,"end_block_index":0}]})",
     "", "invalid type: floating point `1.5`, expected u64"},
    {"citation missing cited_text", R"({"type":"text","text":"a","citations":[{"type":"t","source":"s"}]})",
     "", "missing field `cited_text`"},
    {"citation config without enabled",
     R"({"type":"document","source":{"type":"file","file_id":"f"},"citations":{}})", "",
     "missing field `enabled`"},
    {"marker of another type", R"({"type":"text","text":"a","cache_control":{"type":"persistent"}})", "",
     "unknown variant `persistent`, expected `ephemeral`"},
    {"marker without type", R"({"type":"text","text":"a","cache_control":{}})", "", "missing field `type`"},
    {"marker not an object", R"({"type":"text","text":"a","cache_control":"ephemeral"})", "",
     "invalid type: string \"ephemeral\", expected struct CacheControl"},
    {"image source of unknown kind", R"({"type":"image","source":{"type":"pdf"}})", "",
     "unknown variant `pdf`, expected one of `base64`, `url`, `file`"},
    {"document source of image kind", R"({"type":"document","source":{"type":"base64"}})", "",
     "unknown variant `base64`, expected `file` or `text`"},
    {"source tag a number", R"({"type":"image","source":{"type":1.5}})", "",
     "invalid type: floating point `1.5`, expected variant identifier"},
    {"source not an object", R"({"type":"image","source":"u"})", "",
     "invalid type: string \"u\", expected internally tagged enum ImageSource"},
    {"url source without url", R"({"type":"image","source":{"type":"url"}})", "", "missing field `url`"},
    {"base64 source without fields names media_type", R"({"type":"image","source":{"type":"base64"}})", "",
     "missing field `media_type`"},
    {"text source data a number", R"({"type":"document","source":{"type":"text","media_type":"m","data":5}})",
     "", "invalid type: integer `5`, expected a string"},
    {"search result missing source first", R"({"type":"search_result","content":[]})", "",
     "missing field `source`"},
    {"search result missing content", R"({"type":"search_result","source":"s","title":"t"})", "",
     "missing field `content`"},
    {"search result item not an object",
     R"({"type":"search_result","source":"s","title":"t","content":["x"]})", "",
     "invalid type: string \"x\", expected struct TextBlock"},
    {"search result item without text",
     R"({"type":"search_result","source":"s","title":"t","content":[{"type":"x"}]})", "",
     "missing field `text`"},
};

TEST(MessagesContentBlock, ReadsAndWritesBackOnBothPaths) {
  for (const BlockCase& c : kRoundTrips) {
    auto parsed = base::json::parse(c.input);
    ASSERT_TRUE(parsed) << c.name;
    auto block = read_content_block(*parsed);
    ASSERT_TRUE(block) << c.name << ": " << block.error().message;
    std::string body;
    serialize_content_block(*block, body);
    EXPECT_EQ(body, c.body) << c.name;
    EXPECT_EQ(base::json::write(content_block_to_value(*block)), c.value) << c.name;
    // What was written reads back as the same block.
    auto again = read_content_block(*base::json::parse(body));
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(*again, *block) << c.name;
  }
}

TEST(MessagesContentBlock, ReadingFailsWithTheRuleText) {
  for (const BlockCase& c : kFailures) {
    auto parsed = base::json::parse(c.input);
    ASSERT_TRUE(parsed) << c.name;
    auto block = read_content_block(*parsed);
    EXPECT_EQ(block ? std::string("read") : block.error().message, c.value) << c.name;
  }
}

TEST(MessagesContentBlock, ListsReadInOrderAndFailAsAWhole) {
  auto list = read_content_blocks(
      *base::json::parse(R"([{"type":"text","text":"a"},{"type":"redacted_thinking","data":"d"}])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  nlohmann::json object = nlohmann::json::object();
  messages_content_entry(object, *list);
  messages_cache_control_entry(object);
  EXPECT_EQ(
      base::json::write(object),
      R"({"cache_control":{"type":"ephemeral"},"content":[{"text":"a","type":"text"},{"data":"d","type":"redacted_thinking"}]})");

  EXPECT_EQ(
      read_content_blocks(*base::json::parse(R"([{"type":"text","text":"a"},{"type":"video"}])"))
          .error()
          .message,
      "unknown variant `video`, expected one of `text`, `image`, `document`, `tool_use`, `tool_result`, "
      "`thinking`, `redacted_thinking`, `search_result`");
  EXPECT_EQ(read_content_blocks(*base::json::parse(R"({"type":"text"})")).error().message,
            "invalid type: map, expected a sequence");

  std::string out = "{\"type\":\"text\"";
  bool has_member = true;
  serialize_cache_control_field(out, has_member);
  std::string first = "{";
  bool none = false;
  serialize_cache_control_field(first, none);
  EXPECT_EQ(out, R"({"type":"text","cache_control":{"type":"ephemeral"})");
  EXPECT_EQ(first, R"({"cache_control":{"type":"ephemeral"})");
  EXPECT_TRUE(none);
  EXPECT_EQ(deserialize_cache_control(*base::json::parse(R"({"type":"ephemeral","ttl":"1h"})")).value(),
            CacheControl{});
}

}  // namespace
}  // namespace libdrov::messages_client
