/*
 * Checks the path from a model's raw argument text to a typed request. The text transforms are
 * tested alone first, then read_tool_args_json, which applies them when a plain parse fails and
 * reports both errors if the repair fails too. After that come the record parsers, which take an
 * object or a positional array and refuse what does not fit with one fixed message. Results are
 * turned into short strings so that a table row can hold a whole expected value. The last tests
 * feed damaged texts through several parsers.
 */
#include "llm/tools/builtin/tool_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/write.h"

namespace libdrov::llm::tools::builtin {
namespace {

// Members come out sorted by name because nlohmann::json keeps objects in an ordered map, so
// {"b":1,"a":2} is expected as {"a":2,"b":1}.
std::string outcome(const base::Result<nlohmann::json>& r) {
  return r ? base::json::write(*r) : "ERR " + r.error().message;
}

TEST(ToolArgsTransforms, StripCodeFence) {
  // Text that opens with a fence loses its whole first line, whatever the tag says, and a closing
  // fence if there is one. That is why a fence written on one line leaves nothing: the JSON stands
  // on the line that is dropped. Backquotes further inside are kept.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain_trimmed", "  {\"a\":1}\n", "{\"a\":1}"},
      {"fenced_json", "```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"tag_never_read", "```yaml please\n{\"a\":1}\n```  ", "{\"a\":1}"},
      {"one_line_fence_empties", "```{\"a\":1}```", ""},
      {"inner_fence_kept", "```\n{\"a\":\"```x```\"}\n```", "{\"a\":\"```x```\"}"},
      {"no_closing_fence", "```json\n{\"a\":1}", "{\"a\":1}"},
      {"fence_only", "```", ""},
      {"unicode_white_space", "\u00A0\u2003{}\u3000", "{}"},
      {"backquotes_not_at_start", "x```\ny```", "x```\ny```"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_code_fence(c.input), c.expected) << c.name;
}

TEST(ToolArgsTransforms, EscapeControlChars) {
  // Only characters inside a string literal are escaped, so the scan must follow backslashes:
  // after "a\\" the string is closed and the line feed stays raw, while after "a\" it is still
  // open and the line feed is escaped. The range covers DEL and the C1 controls up to U+009F, and
  // stops before U+00A0. The NUL row gives its length, 3, because the text would otherwise end at
  // the NUL.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"tab_lf_cr_in_string", "{\"a\":\"x\ty\nz\r\"}", "{\"a\":\"x\\ty\\nz\\r\"}"},
      {"outside_string_kept", "{\n\t\"a\":1}", "{\n\t\"a\":1}"},
      {"escape_code", std::string("\"\x1b\""), "\"\\u001b\""},
      {"nul", std::string("\"\0\"", 3), "\"\\u0000\""},
      {"del", "\"\x7f\"", "\"\\u007f\""},
      {"c1_control", "\"\u0085\"", "\"\\u0085\""},
      {"c1_last", "\"\u009F\"", "\"\\u009f\""},
      {"nbsp_not_control", "\"\u00A0\"", "\"\u00A0\""},
      {"escaped_quote_stays_inside", "\"a\\\"\n\"", "\"a\\\"\\n\""},
      {"escaped_backslash_then_close", "\"a\\\\\"\n", "\"a\\\\\"\n"},
      {"after_close_kept", "\"a\"\n\"b\n\"", "\"a\"\n\"b\\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.input), c.expected) << c.name;
}

TEST(ToolArgsTransforms, DropTrailingCommas) {
  // A comma goes when the next character that is not white space closes a bracket, or when the
  // text ends. The white space itself stays, so "[1,2, " becomes "[1,2 ". Dropping the comma at
  // the end matters for cut texts, which still need their closing brackets added.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"object", "{\"a\":1,}", "{\"a\":1}"},
      {"array_with_space", "[1, 2, \n ]", "[1, 2 \n ]"},
      {"at_end", "[1,2,", "[1,2"},
      {"at_end_with_space", "[1,2, ", "[1,2 "},
      {"inner_comma_kept", "[1,2]", "[1,2]"},
      {"inside_string_kept", "{\"a\":\",}\"}", "{\"a\":\",}\"}"},
      {"escaped_quote_in_string", "[\"\\\",]\",]", "[\"\\\",]\"]"},
      {"unicode_space_lookahead", "[1,\u3000]", "[1\u3000]"},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_trailing_commas(c.input), c.expected) << c.name;
}

TEST(ToolArgsTransforms, CloseTruncatedJson) {
  // The open brackets are closed in reverse order: {"a":[1,{"b":2 has {, [ and { open and gets
  // }]}. No value comes back when nothing is open, when the brackets do not pair up, or when the
  // text ends inside a string.
  const struct {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"object", "{\"a\":1", "{\"a\":1}"},
      {"nested_innermost_first", "{\"a\":[1,{\"b\":2", "{\"a\":[1,{\"b\":2}]}"},
      {"brackets_in_string_ignored", "{\"a\":\"[{\"", "{\"a\":\"[{\"}"},
      {"ends_in_string", "{\"a\":\"x", std::nullopt},
      {"ends_after_backslash", "{\"a\":\"x\\", std::nullopt},
      {"nothing_open", "{\"a\":1}", std::nullopt},
      {"empty", "", std::nullopt},
      {"mismatch", "{\"a\":[1}", std::nullopt},
      {"close_without_open", "]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(close_truncated_json(c.input), c.expected) << c.name;
}

TEST(ToolArgsJson, RepairsInOrderAndReportsBothErrors) {
  const std::string hint(kTruncatedStringHint);
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      {"fenced", "```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"raw_line_feeds_and_tabs", "{\"content\":\"l1\n\tl2\"}", "{\"content\":\"l1\\n\\tl2\"}"},
      {"raw_c1_passes_first_attempt", "{\"a\":\"\u0085\"}", "{\"a\":\"\u0085\"}"},
      {"trailing_comma_object", "{\"file_path\": \"a\", \"content\": \"b\",}",
       "{\"content\":\"b\",\"file_path\":\"a\"}"},
      {"trailing_comma_array", "[\"a\", \"b\",]", "[\"a\",\"b\"]"},
      {"cut_after_member", "{\"file_path\": \"a\", \"content\": \"b\"",
       "{\"content\":\"b\",\"file_path\":\"a\"}"},
      {"cut_after_comma_in_list", "{\"a\": [1, 2,", "{\"a\":[1,2]}"},
      {"duplicate_keeps_last", "{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"cut_inside_string", "{\"file_path\": \"a\", \"content\": \"bc",
       "ERR Failed to parse tool arguments. first_error=EOF while parsing a string at line 1 column 33; "
       "after_repair_error=EOF while parsing a string at line 1 column 33" +
           hint},
      {"cut_after_colon", "{\"file_path\": \"a\", \"content\":",
       "ERR Failed to parse tool arguments. first_error=EOF while parsing a value at line 1 column 29; "
       "after_repair_error=EOF while parsing a value at line 1 column 29"},
      {"mismatched_bracket", "{\"a\": [1}",
       "ERR Failed to parse tool arguments. first_error=expected `,` or `]` at line 1 column 9; "
       "after_repair_error=expected `,` or `]` at line 1 column 9"},
      {"empty", "",
       "ERR Failed to parse tool arguments. first_error=EOF while parsing a value at line 1 column 0; "
       "after_repair_error=EOF while parsing a value at line 1 column 0"},
      {"white_space_only", " \n\t ",
       "ERR Failed to parse tool arguments. first_error=EOF while parsing a value at line 1 column 0; "
       "after_repair_error=EOF while parsing a value at line 1 column 0"},
      {"one_line_fence", "```{\"a\":1}```",
       "ERR Failed to parse tool arguments. first_error=EOF while parsing a value at line 1 column 0; "
       "after_repair_error=EOF while parsing a value at line 1 column 0"},
      {"errors_describe_repaired_text", "{\"a\":\"x\ny\" z}",
       "ERR Failed to parse tool arguments. first_error=control character (\\u0000-\\u001F) found while "
       "parsing a string at line 2 column 0; after_repair_error=expected `,` or `}` at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_tool_args_json(c.input)), c.expected) << c.name;
}

TEST(ToolArgsJson, HintIsTheFixedText) {
  // The other tests use the constant itself and would follow a changed text; the size and the
  // ending pinned here would not.
  EXPECT_EQ(kTruncatedStringHint.size(), 194u);
  EXPECT_TRUE(kTruncatedStringHint.ends_with("(\\\\n, \\\\\", \\\\\\\\)."));
}

TEST(ToolArgsJson, DeepNestingFailsWithoutCrashing) {
  // The parser has to give up at its own depth limit. Recursing once for each of the 100000
  // brackets could exhaust the stack, which no error value can report.
  const std::string deep(100000, '[');
  auto r = read_tool_args_json(deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to parse tool arguments. first_error=recursion limit"))
      << r.error().message;
}

TEST(ToolArgsConfirmed, TakenOutOfObjectsOnly) {
  // Only a JSON true under the member name confirms. The string "true" does not, nor does a true
  // in the fourth place of the array form, although that place is the one set aside for it.
  const struct {
    const char* name;
    std::string input;
    bool confirmed;
    std::string request;
  } cases[] = {
      {"true", R"({"confirmed": true, "command": "ls"})", true, "ls"},
      {"false", R"({"confirmed": false, "command": "ls"})", false, "ls"},
      {"string_true_is_false", R"({"confirmed": "true", "command": "ls"})", false, "ls"},
      {"missing", R"({"command": "ls"})", false, "ls"},
      {"array_form_never_confirms", R"(["ls", null, null, true])", false, "ls"},
  };
  for (const auto& c : cases) {
    auto r = parse_bash_args(c.input);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->confirmed, c.confirmed) << c.name;
    // The flag travels beside the request, and the request's own field stays false even when the
    // call is confirmed, so a caller must read the outer one.
    EXPECT_FALSE(r->request.confirmed) << c.name;
    EXPECT_EQ(r->request.command, c.request) << c.name;
  }
  // The member is removed even when its value does not count as a confirmation.
  nlohmann::json value = nlohmann::json::parse(R"({"confirmed": "true", "x": 1})");
  EXPECT_FALSE(take_confirmed(value));
  EXPECT_EQ(base::json::write(value), R"({"x":1})");
}

// Each record as text, so whole values compare in one line.
std::string show(const CoreViewRequest& r) {
  // A dash stands for an absent value, which keeps it apart from a zero.
  return r.file_path + "|" + (r.offset ? std::to_string(*r.offset) : "-") + "|" +
         (r.limit ? std::to_string(*r.limit) : "-");
}
std::string show(const CoreWriteRequest& r) {
  return r.file_path + "|" + r.content + "|" + (r.append ? "t" : "f");
}
std::string show(const CoreEditRequest& r) { return r.file_path + "|" + r.old_string + "|" + r.new_string; }
// An absent ignore list ends in a dash and an empty one in nothing, so the two stay distinct.
std::string show(const CoreLsArgs& r) {
  std::string out = r.path.value_or("-") + "|";
  if (!r.ignore) return out + "-";
  for (const auto& i : *r.ignore) out += "[" + i + "]";
  return out;
}
std::string show(const CoreGlobRequest& r) { return r.pattern + "|" + r.path.value_or("-"); }
std::string show(const CoreGrepRequest& r) {
  return r.pattern + "|" + (r.literal_text ? "t" : "f") + "|" + r.path.value_or("-") + "|" +
         r.include.value_or("-") + "|" + std::to_string(r.context_after) + "|" +
         std::to_string(r.context_before);
}
std::string show(const CoreFetchRequest& r) {
  return r.url + "|" + r.format + "|" + std::to_string(r.timeout);
}
std::string show(const CoreBrowserRequest& r) {
  return r.action + "|" + r.url.value_or("-") + "|" + (r.timeout_ms ? std::to_string(*r.timeout_ms) : "-") +
         "|" + base::json::write(r.args);
}
std::string show(const CoreUseSkillRequest& r) { return r.skill_name + "|" + r.request.value_or("-"); }
std::string show(const CoreDiagnosticsRequest& r) { return r.file_path; }
std::string show(const CoreBashRequest& r) {
  return r.command + "|" + r.workdir.value_or("-") + "|" + (r.timeout ? std::to_string(*r.timeout) : "-") +
         "|" + r.session_id.value_or("-");
}
// The status is shown as its enum number: pending is 0, in_progress 1 and completed 2.
std::string show(const CoreTodoWriteRequest& r) {
  std::string out;
  for (const auto& t : r.todos) {
    out += "[" + t.content + "," + std::to_string(static_cast<int>(t.status)) + "," + t.active_form + "]";
  }
  return out;
}

// The record type R selects both the parser and the show overload, so a new record needs its own
// show before it can be used with check.
template <typename R>
std::string parsed(std::string_view raw) {
  auto r = parse_tool_args<R>(raw);
  if (!r) return "ERR " + r.error().message;
  return show(r->request);
}

// Marks text that was read as JSON but did not fit the record; text that cannot be read as JSON
// fails with a different message. The reason is not part of this message, so these rows prove a
// refusal but not its cause.
constexpr const char* kNo = "ERR Failed to deserialize tool arguments";

struct Row {
  const char* name;
  std::string input;
  std::string expected;
};

template <typename R>
void check(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(parsed<R>(row.input), row.expected) << row.name << ": " << row.input;
}

TEST(ToolArgsRecords, View) {
  // A count may be a JSON integer or a string of digits with an optional plus, up to
  // 18446744073709551615, the largest 64-bit value; one more is refused in either form. Fractions,
  // exponents, minus signs and blanks are refused too. Null means absent for these optional
  // fields. In the array form the trailing optional places may be left out, but a fourth element
  // is one too many.
  check<CoreViewRequest>({
      {"object", R"({"file_path":"a","offset":3,"limit":10})", "a|3|10"},
      {"limit_digit_string", R"({"file_path":"a","limit":"50"})", "a|-|50"},
      {"limit_plus", R"({"file_path":"a","limit":"+50"})", "a|-|50"},
      {"limit_leading_zeros", R"({"file_path":"a","limit":"007"})", "a|-|7"},
      {"limit_max", R"({"file_path":"a","limit":18446744073709551615})", "a|-|18446744073709551615"},
      {"limit_string_overflow", R"({"file_path":"a","limit":"18446744073709551616"})", kNo},
      {"limit_number_overflow", R"({"file_path":"a","limit":18446744073709551616})", kNo},
      {"limit_float", R"({"file_path":"a","limit":50.0})", kNo},
      {"limit_exponent", R"({"file_path":"a","limit":1e3})", kNo},
      {"limit_float_string", R"({"file_path":"a","limit":"5.0"})", kNo},
      {"limit_negative_string", R"({"file_path":"a","limit":"-1"})", kNo},
      {"limit_negative", R"({"file_path":"a","limit":-1})", kNo},
      {"limit_blank", R"({"file_path":"a","limit":" 50"})", kNo},
      {"limit_empty", R"({"file_path":"a","limit":""})", kNo},
      {"limit_plus_only", R"({"file_path":"a","limit":"+"})", kNo},
      {"limit_null_absent", R"({"file_path":"a","limit":null})", "a|-|-"},
      {"missing_file_path", R"({"limit":1})", kNo},
      {"array_one", R"(["a"])", "a|-|-"},
      {"array_three", R"(["a", "2", 3])", "a|2|3"},
      {"array_four", R"(["a", 1, 2, 3])", kNo},
      {"array_empty", R"([])", kNo},
      {"unknown_member_ignored", R"({"file_path":"a","reason":{"x":[1]}})", "a|-|-"},
      {"null", "null", kNo},
      {"string_of_object", R"("{\"file_path\":\"a\"}")", kNo},
      {"number", "7", kNo},
  });
}

TEST(ToolArgsRecords, EditAndWrite) {
  // A missing old_string or new_string becomes empty, while an explicit null is refused.
  check<CoreEditRequest>({
      {"defaults", R"({"file_path":"a"})", "a||"},
      {"old_string_null", R"({"file_path":"a","old_string":null})", kNo},
      {"array", R"(["a","x","y"])", "a|x|y"},
  });
  // The rows with a trailing comma or a missing closing brace succeed because the JSON repair runs
  // before the record is read. Here append must be a real boolean, unlike literal_text of the grep
  // request, which also takes strings.
  check<CoreWriteRequest>({
      {"object", R"({"file_path":"a","content":"b","append":true})", "a|b|t"},
      {"trailing_comma", R"({"file_path": "a", "content": "b",})", "a|b|f"},
      {"array_trailing_comma", R"(["a", "b",])", "a|b|f"},
      {"array_two", R"(["Cargo.toml", "x"])", "Cargo.toml|x|f"},
      {"array_one", R"(["a"])", kNo},
      {"array_four", R"(["a","b",true,1])", kNo},
      {"append_string", R"({"file_path":"a","content":"b","append":"true"})", kNo},
      {"content_missing", R"({"file_path":"a"})", kNo},
      {"cut_after_member", R"({"file_path": "a", "content": "b")", "a|b|f"},
      {"raw_line_feed_in_content", "{\"file_path\":\"a\",\"content\":\"x\n\ty\"}", "a|x\n\ty|f"},
      {"content_null", R"({"file_path":"a","content":null})", kNo},
  });
}

TEST(ToolArgsRecords, LsGlobGrep) {
  // Both fields are optional, so an empty object and an empty array are valid calls, but null is
  // not.
  check<CoreLsArgs>({
      {"empty_object", "{}", "-|-"},
      {"ignore_list", R"({"ignore":["node_modules"]})", "-|[node_modules]"},
      {"ignore_single_string", R"({"ignore":"node_modules"})", kNo},
      {"ignore_non_string", R"({"ignore":["a",1]})", kNo},
      {"ignore_null", R"({"path":"p","ignore":null})", "p|-"},
      {"array_empty", "[]", "-|-"},
      {"array_three", R"(["a",[],1])", kNo},
      {"null", "null", kNo},
  });
  // An object may leave out path, yet the array form must fill its place, if only with null.
  check<CoreGlobRequest>({
      {"object", R"({"pattern":"*.rs"})", "*.rs|-"},
      {"array_two_null", R"(["*.rs", null])", "*.rs|-"},
      {"array_one", R"(["*.rs"])", kNo},
  });
  // The lenient boolean takes true and false or strings such as "Yes", "TRUE" and "0", but not the
  // number 1. Missing context counts are 0, and null is refused for them. The array form needs its
  // first four places and may leave out the two counts.
  check<CoreGrepRequest>({
      {"defaults", R"({"pattern":"x"})", "x|f|-|-|0|0"},
      {"lenient_yes", R"({"pattern":"x","literal_text":"Yes"})", "x|t|-|-|0|0"},
      {"lenient_one", R"({"pattern":"x","literal_text":"1"})", "x|t|-|-|0|0"},
      {"lenient_no", R"({"pattern":"x","literal_text":"No"})", "x|f|-|-|0|0"},
      {"lenient_zero", R"({"pattern":"x","literal_text":"0"})", "x|f|-|-|0|0"},
      {"lenient_upper_true", R"({"pattern":"x","literal_text":"TRUE"})", "x|t|-|-|0|0"},
      {"lenient_on", R"({"pattern":"x","literal_text":"on"})", kNo},
      {"lenient_blank", R"({"pattern":"x","literal_text":" true"})", kNo},
      {"lenient_number", R"({"pattern":"x","literal_text":1})", kNo},
      {"lenient_null", R"({"pattern":"x","literal_text":null})", kNo},
      {"context_string", R"({"pattern":"x","context_after":"2","context_before":3})", "x|f|-|-|2|3"},
      {"context_null", R"({"pattern":"x","context_after":null})", kNo},
      {"array_four", R"(["x", true, null, null])", "x|t|-|-|0|0"},
      {"array_six", R"(["x", false, "src", "*.h", 1, 2])", "x|f|src|*.h|1|2"},
      {"array_three", R"(["x", true, null])", kNo},
      {"array_seven", R"(["x", true, null, null, 1, 2, 3])", kNo},
  });
}

TEST(ToolArgsRecords, TodoSkillBashFetchBrowserDiagnostics) {
  // The list may also arrive as JSON text inside a string, which is then parsed in turn. That
  // inner text is stricter about repeated members: a second content is refused, whereas
  // read_tool_args_json keeps the last duplicate. An item given as an array needs exactly three
  // elements.
  check<CoreTodoWriteRequest>({
      {"objects",
       R"({"todos":[{"content":"a","status":"pending","activeForm":"A"},{"content":"b","status":"completed","activeForm":"B","x":1}]})",
       "[a,0,A][b,2,B]"},
      {"item_array", R"({"todos":[["a","in_progress","A"]]})", "[a,1,A]"},
      {"item_array_short", R"({"todos":[["a","in_progress"]]})", kNo},
      {"item_array_long", R"({"todos":[["a","in_progress","A","x"]]})", kNo},
      {"status_unit_object", R"({"todos":[{"content":"a","status":{"completed":null},"activeForm":"A"}]})",
       "[a,2,A]"},
      {"status_case", R"({"todos":[{"content":"a","status":"Pending","activeForm":"A"}]})", kNo},
      {"string_form", R"({"todos":" [{\"content\":\"a\",\"status\":\"pending\",\"activeForm\":\"A\"}] "})",
       "[a,0,A]"},
      {"string_form_duplicate_member",
       R"({"todos":"[{\"content\":\"a\",\"content\":\"b\",\"status\":\"pending\",\"activeForm\":\"A\"}]"})",
       kNo},
      {"empty_list", R"({"todos":[]})", ""},
      {"missing", "{}", kNo},
      {"object_not_list", R"({"todos":{"content":"a"}})", kNo},
      {"array_form", R"([[]])", ""},
  });
  check<CoreUseSkillRequest>({
      {"object", R"({"skill_name":"s"})", "s|-"},
      {"array", R"(["s", "go"])", "s|go"},
      {"array_one", R"(["s"])", kNo},
  });
  // The fourth array place belongs to confirmed, so session_id comes fifth.
  check<CoreBashRequest>({
      {"object", R"({"command":"ls","timeout":"5","workdir":"w","session_id":"q"})", "ls|w|5|q"},
      {"array_five", R"(["ls","w",5,false,"q"])", "ls|w|5|q"},
      {"array_six", R"(["ls","w",5,false,"q",1])", kNo},
  });
  check<CoreFetchRequest>({
      {"default_timeout", R"({"url":"u","format":"text"})", "u|text|30000"},
      {"timeout_string", R"({"url":"u","format":"text","timeout":"120000"})", "u|text|120000"},
      {"format_missing", R"({"url":"u"})", kNo},
  });
  // Here timeout_ms must be a number, although the fetch timeout also accepts digits in a string.
  // The args value is kept as any JSON and is null when missing. In the array form url, timeout_ms
  // and args are the fourth, seventh and eighth places.
  check<CoreBrowserRequest>({
      {"timeout_number", R"({"action":"click","timeout_ms":5000})", "click|-|5000|null"},
      {"timeout_string", R"({"action":"click","timeout_ms":"5000"})", kNo},
      {"args_kept", R"({"action":"evaluate","args":{"b":1,"a":[true]}})",
       "evaluate|-|-|{\"a\":[true],\"b\":1}"},
      {"array_eight", R"(["navigate",null,null,"u",null,null,1,[2]])", "navigate|u|1|[2]"},
  });
  // A missing file_path is not an error for this record but an empty string.
  check<CoreDiagnosticsRequest>({
      {"empty_object", "{}", ""},
      {"array_empty", "[]", ""},
      {"array_one", R"(["f"])", "f"},
      {"null", "null", kNo},
  });
}

TEST(ToolArgsRecords, DeserializeFailureKeepsReasonAsCause) {
  auto r = parse_grep_args(R"({"pattern":"x","literal_text":"on"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to deserialize tool arguments");
  // The cause carries the detail that the fixed message leaves out, here the rejected word.
  ASSERT_TRUE(r.error().cause);
  EXPECT_TRUE(r.error().cause->message.starts_with("invalid boolean string: on")) << r.error().cause->message;
}

// Every cut and one-byte edit of a few argument texts ends in a request or in one of the two
// failure texts; nothing throws or crashes.
TEST(ToolArgsRecords, EditedArgumentsEndInARequestOrAFailureText) {
  const std::string seeds[] = {
      R"({"file_path":"a.txt","content":"x\ny \"q\"","append":"true"})",
      R"({"todos":[{"content":"a","status":"pending","activeForm":"A"}]})",
      R"(["x", "yes", null, "*.h", "+3", 4])",
      "```json\n{\"command\":\"ls\", \"confirmed\": true,}\n```",
  };
  // The bytes \xc2 and \x85 together encode U+0085, but each edit puts in just one of them, which
  // leaves invalid UTF-8 for the parsers to cope with.
  const char edits[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '\n', '\x01', '\xc2', '\x85', '`', ' '};
  auto message = [](const auto& result) { return result ? std::string() : result.error().message; };
  // Every text goes to all four parsers, so each also meets arguments meant for another tool.
  auto check_text = [&](const std::string& text) {
    const std::string outcomes[] = {message(parse_write_args(text)), message(parse_todo_write_args(text)),
                                    message(parse_grep_args(text)), message(parse_bash_args(text))};
    for (const std::string& m : outcomes) {
      EXPECT_TRUE(m.empty() || m == "Failed to deserialize tool arguments" ||
                  m.starts_with("Failed to parse tool arguments. first_error="))
          << text << " -> " << m;
    }
  };
  std::size_t texts = 0;
  for (const std::string& seed : seeds) {
    // The bound includes the full length, so the uncut seed and an insertion at its very end are
    // tried as well.
    for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
      check_text(seed.substr(0, cut));
      ++texts;
      for (char e : edits) {
        std::string inserted = seed;
        inserted.insert(cut, 1, e);
        check_text(inserted);
        // At the end position there is no byte to replace, only a place to insert.
        if (cut < seed.size()) {
          std::string replaced = seed;
          replaced[cut] = e;
          check_text(replaced);
        }
        texts += 2;
      }
    }
  }
  // Guards against loops that check nothing. Each position adds 1 + 14 * 2 = 29, so 35 positions
  // are enough to pass 1000.
  EXPECT_GT(texts, 1000u);
}

TEST(ToolArgsRecords, FailureDataHoldsRawText) {
  // The text is stored as it came, neither parsed nor repaired, so arguments that are not valid
  // JSON can still be reported.
  EXPECT_EQ(base::json::write(args_failure_data("{\"a\":\n")), R"({"arguments":"{\"a\":\n"})");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
