#include "llm/tools/builtin/core_todo_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace libdrov::llm::tools::builtin {
namespace {

struct TodoCase {
  const char* name;
  std::string args;
  bool success;
  std::string key_path;
  std::string summary;   // on success
  // Null in refused rows, where the loop does not read it.
  nlohmann::json todos;  // on success
  std::string message;   // on failure
};

TEST(CoreTodoWriteTest, ListForms) {
  // The string form, the array form and the form with an extra member are all compared with this
  // one value, so they must come out alike.
  const nlohmann::json one = nlohmann::json::parse(
      R"([{"activeForm":"Running tests","content":"Run tests","status":"in_progress"}])");
  const nlohmann::json three = nlohmann::json::parse(R"([
    {"activeForm":"A","content":"a","status":"pending"},
    {"activeForm":"B","content":"b","status":"in_progress"},
    {"activeForm":"C","content":"c","status":"in_progress"}])");
  // An item given as an array is read by position: content, status, activeForm; two texts are too
  // few and the call fails. Status is matched by case, so "In_Progress" is refused.
  const std::vector<TodoCase> cases = {
      {"empty list", R"({"todos":[]})", true, "*", "0 items", nlohmann::json::array(), ""},
      {"one item",
       R"({"todos":[{"content":"Run tests","status":"in_progress","activeForm":"Running tests"}])", true,
       "Running tests", "1 items", one, ""},
      {"the list as a JSON string",
       R"({"todos":"[{\"content\":\"Run tests\",\"status\":\"in_progress\",\"activeForm\":\"Running tests\"}]"})",
       true, "Running tests", "1 items", one, ""},
      {"an item as an array of its texts", R"({"todos":[["Run tests","in_progress","Running tests"]]})", true,
       "Running tests", "1 items", one, ""},
      {"an extra member is dropped",
       R"({"todos":[{"content":"Run tests","status":"in_progress","activeForm":"Running tests","x":1}]})",
       true, "Running tests", "1 items", one, ""},
      {"three items, two in progress",
       R"({"todos":[{"content":"a","status":"pending","activeForm":"A"},{"content":"b","status":"in_progress","activeForm":"B"},{"content":"c","status":"in_progress","activeForm":"C"}]})",
       true, "3 todos", "3 items", three, ""},
      {"a blank activeForm", R"({"todos":[{"content":"a","status":"pending","activeForm":" "}]})", true, "*",
       "1 items", nlohmann::json::parse(R"([{"activeForm":" ","content":"a","status":"pending"}])"), ""},
      {"status in capitals", R"({"todos":[{"content":"a","status":"In_Progress","activeForm":"A"}]})", false,
       "", "", nullptr, "Failed to deserialize tool arguments"},
      {"an item array of two texts", R"({"todos":[["a","pending"]]})", false, "", "", nullptr,
       "Failed to deserialize tool arguments"},
      {"no list", R"({})", false, "", "", nullptr, "Failed to deserialize tool arguments"},
  };
  CoreTodoWriteTool tool("core_todo_write", "d");
  for (const TodoCase& c : cases) {
    auto out = tool.execute(c.args).serialize();
    // An ASSERT, because out is dereferenced next and must hold a value.
    ASSERT_TRUE(out.has_value()) << c.name;
    const nlohmann::json r = nlohmann::json::parse(*out);
    EXPECT_EQ(r["success"], c.success) << c.name;
    EXPECT_EQ(r["kind"], "Todo") << c.name;
    EXPECT_EQ(r["stdout"], "") << c.name;
    EXPECT_EQ(r["output_summary"], "no output") << c.name;
    if (c.success) {
      EXPECT_EQ(r["key_path"], c.key_path) << c.name;
      EXPECT_EQ(r["response_summary"], c.summary) << c.name;
      EXPECT_EQ(r["data"], (nlohmann::json{{"todos", c.todos}})) << c.name;
    } else {
      EXPECT_EQ(r["stderr"], c.message) << c.name;
      EXPECT_EQ(r["data"], (nlohmann::json{{"arguments", c.args}})) << c.name;
    }
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
