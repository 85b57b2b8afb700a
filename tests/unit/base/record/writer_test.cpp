/*
 * Builds sample records in memory and checks the JSON made from them in two ways: write_value
 * gives a tree, while write_text and append_text produce text directly. The earlier tests pin the
 * tree's shape against literal texts: field order, nulls, tags and number spellings. One test
 * sends text through the reader and back to show that nothing is lost. The last test takes the
 * tree's text as its reference, so it proves agreement between the writers and relies on the tests
 * before it for correctness.
 */
#include "base/record/writer.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/record/read.h"
#include "unit/base/record/sample_records.h"

namespace libdrov::base::record {
namespace {

using namespace sample;

TEST(RecordWriter, FieldsInDeclaredOrder) {
  Rec rec;
  rec.name = "n";
  rec.count = 3;
  rec.ratio = 0.7f;
  // Inserted b first but expected a first, because std::map iterates in key order; only the
  // record's own fields follow the declaration.
  rec.env = {{"b", "2"}, {"a", "1"}};
  rec.mode = Mode::kSlow;
  rec.label = "l";
  // `description` has no value and is left out; `inner` says to write null.
  EXPECT_EQ(write_value(rec).dump(),
            R"({"name":"n","count":3,"big":0,"size":0,"ratio":0.7,"wide":0.0,"delta":0,"flag":false,)"
            R"("tags":[],"env":{"a":"1","b":"2"},"mode":"slow","label":"l","inner":null})");
  rec.description = "d";
  rec.inner = Inner{1, 2};
  const auto out = write_value(rec);
  EXPECT_EQ(out["description"], "d");
  EXPECT_EQ(out["inner"].dump(), R"({"x":1,"y":2})");
}

// As a double, 0.7f is 0.699999988079071, so a writer that merely widened the float would show
// those digits. The comma in each searched text makes sure the number ends there.
TEST(RecordWriter, PrettyTextKeepsF32Short) {
  Circle c{0.5, std::nullopt};
  Rec rec;
  rec.name = "n";
  rec.ratio = 0.7f;
  rec.wide = 1e20;
  const std::string text = json::write_pretty(write_value(rec));
  EXPECT_NE(text.find("\"ratio\": 0.7,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"wide\": 1e20,"), std::string::npos) << text;
  EXPECT_EQ(json::write(write_value(c)), R"({"r":0.5})");
}

// The tag is written ahead of the variant's own fields. `any` is parsed with z first and comes out
// with a first, since nlohmann::json sorts object keys.
TEST(RecordWriter, TaggedUntaggedAndGenericValues) {
  Holder h;
  h.shapes.push_back(Shape{Box{4, 5}});
  h.shapes.push_back(Shape{Circle{1.5, "n"}});
  h.any = nlohmann::json::parse(R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(write_value(h).dump(),
            R"({"shapes":[{"type":"box","w":4,"h":5},{"type":"circle","r":1.5,"note":"n"}],)"
            R"("any":{"a":[true,null],"z":1}})");

  Servers s;
  // The inner braces initialise the LocalFields base by position: desc, enabled, command, args.
  // Changing the member order there changes what these lines mean. This form writes no `type`,
  // while the Explicit one below does.
  s.servers["x"] = Server{Local{{std::nullopt, false, "prog", {"-v"}}}};
  s.servers["y"] = Server{Explicit{ExplicitRemote{{"d", true, "u"}}}};
  EXPECT_EQ(write_value(s).dump(),
            R"({"servers":{"x":{"desc":null,"enabled":false,"command":"prog","args":["-v"]},)"
            R"("y":{"type":"remote","desc":"d","enabled":true,"url":"u"}}})");
}

TEST(RecordWriter, WrittenRecordsReadBackTheSame) {
  // The text already has the writer's form, with every field present, in declared order and with
  // `desc` as null, so it can be compared directly with what is written.
  const std::string text =
      R"({"servers":{"a":{"type":"local","desc":null,"enabled":true,"command":"c","args":[]},)"
      R"("b":{"desc":"r","enabled":false,"url":"u"}}})";
  auto first = read_json<Servers>(text);
  ASSERT_TRUE(first) << first.error().message;
  const std::string written = write_value(*first).dump();
  EXPECT_EQ(written, text);
  auto second = read_json<Servers>(written);
  ASSERT_TRUE(second);
  EXPECT_EQ(write_value(*second).dump(), written);
  EXPECT_EQ(second->servers.at("a").value.index(), 0u);  // still explicit
  EXPECT_EQ(second->servers.at("b").value.index(), 2u);  // still the untagged remote form
}

// The direct text writer must give, byte for byte, what the tree writer's text is: request bodies
// and stored histories are written by it, and fingerprints compare those texts.
TEST(RecordWriter, TextWriterGivesTheTreeWritersText) {
  Rec plain;
  Rec full;
  // The NUL is added as a std::string because a C string would end at it. The rest mixes
  // characters JSON must escape, a byte that is never valid UTF-8, a three-byte sequence cut after
  // two bytes, and valid characters of two and four bytes.
  full.name = "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " bad \xff utf8 \xe2\x82 é 𝄞";
  full.count = 4294967295u;
  // JSON requires escapes below 0x20, so 0x1f needs one and 0x7f does not.
  full.description = "\x01\x1f\x7f";
  full.big = std::numeric_limits<std::uint64_t>::max();
  full.size = 12;
  full.ratio = 0.7f;
  full.wide = 1e20;
  full.delta = std::numeric_limits<std::int64_t>::min();
  full.flag = true;
  full.tags = {"", "b", "a"};
  full.env = {{"z", "1"}, {"a", "2"}, {"é", "3"}};
  full.mode = Mode::kSlow;
  full.inner = Inner{0, 2};
  // JSON has no spelling for NaN or infinity; what matters here is that both writers give the same
  // replacement.
  Rec odd_floats;
  odd_floats.ratio = std::numeric_limits<float>::quiet_NaN();
  odd_floats.wide = -std::numeric_limits<double>::infinity();
  Rec tiny_floats;
  tiny_floats.ratio = 1.5e-6f;
  // The smallest positive double, a subnormal.
  tiny_floats.wide = 5e-324;
  for (const Rec* rec : {&plain, &full, &odd_floats, &tiny_floats}) {
    EXPECT_EQ(write_text(*rec), json::write(write_value(*rec)));
  }

  Holder h;
  h.shapes.push_back(Shape{Box{4, 5}});
  h.shapes.push_back(Shape{Circle{1.5, std::nullopt}});
  h.any = nlohmann::json::parse(R"({"z":{"y":[1,2.5,-3,"s",{"b":null,"a":false}]},"a":1e300})");
  EXPECT_EQ(write_text(h), json::write(write_value(h)));
  // A byte string has no text of its own: the tree writer makes it null, and so must this one.
  h.any = {{"bytes", nlohmann::json::binary({1, 2, 3})}, {"kept", "x"}};
  EXPECT_EQ(write_text(h), json::write(write_value(h)));
  // The equality above would also hold if both writers were wrong in the same way, so the null
  // itself is checked.
  EXPECT_NE(write_text(h).find(R"("bytes":null)"), std::string::npos) << write_text(h);

  Servers s;
  s.servers["x"] = Server{Local{{std::nullopt, false, "prog", {"-v"}}}};
  s.servers["y"] = Server{Explicit{ExplicitRemote{{"d", true, "u"}}}};
  s.servers["w"] = Server{Remote{{"r", false, "v"}}};
  EXPECT_EQ(write_text(s), json::write(write_value(s)));
  // append_text must add to the string and keep what is already there.
  std::string appended = "prefix:";
  append_text(appended, s);
  EXPECT_EQ(appended, "prefix:" + json::write(write_value(s)));
}

}  // namespace
}  // namespace libdrov::base::record
