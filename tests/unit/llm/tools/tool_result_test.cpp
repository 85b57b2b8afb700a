#include "llm/tools/tool_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/json/write.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools {
namespace {

TEST(ToolResult, SerialisesInDeclaredOrderWithSortedData) {
  ToolResult r;
  r.tool_name = "core_view";
  r.kind = ToolKind::Read;
  r.operation = ToolOperation::Explored;
  r.key_path = "/ws/a";
  r.success = true;
  r.executed = true;
  r.stdout_text = "line\n";
  r.data = nlohmann::json::parse(R"({"z":1,"a":{"y":[1.5,null],"b":"\u00e9"}})");
  EXPECT_EQ(r.serialize().value(),
            R"({"version":1,"tool_name":"core_view","kind":"Read","operation":"Explored","key_path":"/ws/a",)"
            R"("success":true,"requires_confirmation":false,"executed":true,"stdout":"line\n","stderr":"",)"
            R"("data":{"a":{"b":"é","y":[1.5,null]},"z":1}})");

  r.response_summary = "0.01 s";
  r.input_summary = "in";
  r.output_summary = "out";
  EXPECT_EQ(r.serialize().value(),
            R"({"version":1,"tool_name":"core_view","kind":"Read","operation":"Explored","key_path":"/ws/a",)"
            R"("success":true,"requires_confirmation":false,"executed":true,"response_summary":"0.01 s",)"
            R"("input_summary":"in","output_summary":"out","stdout":"line\n","stderr":"",)"
            R"("data":{"a":{"b":"é","y":[1.5,null]},"z":1}})");
}

TEST(ToolResult, ErrorForm) {
  const ToolResult r =
      tool_result_error("core_edit", ToolKind::Edit, ToolOperation::Edited, "File not found", nullptr);
  EXPECT_EQ(
      r.serialize().value(),
      R"({"version":1,"tool_name":"core_edit","kind":"Edit","operation":"Edited","key_path":"",)"
      R"("success":false,"requires_confirmation":false,"executed":true,"response_summary":"File not found",)"
      R"("stdout":"","stderr":"File not found","data":null})");

  const ToolResult skill = use_skill_result_error("core_use_skill", "Skill 'x' not found",
                                                  nlohmann::json::parse(R"({"skill_name":"x"})"));
  EXPECT_EQ(skill.kind, ToolKind::Skill);
  EXPECT_EQ(skill.operation, ToolOperation::Skill);
  EXPECT_EQ(skill.response_summary, "Skill 'x' not found");
  EXPECT_EQ(skill.stderr_text, "Skill 'x' not found");
  EXPECT_EQ(base::json::write(skill.data), R"({"skill_name":"x"})");
}

TEST(ToolResult, InvalidUtf8IsWrittenLossily) {
  ToolResult r =
      tool_result_error("core_view", ToolKind::Read, ToolOperation::Explored, "bad \xff byte", nullptr);
  r.stdout_text = "\xc3(";
  const std::string text = r.serialize().value();
  EXPECT_NE(text.find("\"stdout\":\"\xEF\xBF\xBD(\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"stderr\":\"bad \xEF\xBF\xBD byte\""), std::string::npos) << text;
}

TEST(ToolResult, ReadsBack) {
  ToolResult r =
      tool_result_error("mcp_x", ToolKind::Mcp, ToolOperation::Mcp, "m", nlohmann::json::array({1}));
  r.input_summary = "i";
  auto back = parse_tool_result(r.serialize().value());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);

  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"unknown_kind",
       R"({"version":1,"tool_name":"t","kind":"Write","operation":"Other","key_path":"","success":true,)"
       R"("requires_confirmation":false,"executed":true,"stdout":"","stderr":"","data":null})"},
      {"lower_case_operation",
       R"({"version":1,"tool_name":"t","kind":"Read","operation":"bash","key_path":"","success":true,)"
       R"("requires_confirmation":false,"executed":true,"stdout":"","stderr":"","data":null})"},
      {"missing_data",
       R"({"version":1,"tool_name":"t","kind":"Read","operation":"Bash","key_path":"","success":true,)"
       R"("requires_confirmation":false,"executed":true,"stdout":"","stderr":""})"},
  };
  for (const auto& c : bad) EXPECT_FALSE(parse_tool_result(c.text)) << c.name;
}

TEST(ToolResult, KindAndOperationSpellings) {
  const std::string kinds[] = {"Read",  "Edit",    "Delete", "Move",  "Search", "Execute", "Think",
                               "Fetch", "Browser", "Todo",   "Skill", "Mcp",    "Other"};
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(tool_kind_name(static_cast<ToolKind>(i)), kinds[i]);
    EXPECT_EQ(tool_kind_from_name(kinds[i]), static_cast<ToolKind>(i));
  }
  const std::string operations[] = {"Bash", "Explored", "Edited", "Todo", "Skill", "Mcp", "Other"};
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    EXPECT_EQ(tool_operation_name(static_cast<ToolOperation>(i)), operations[i]);
    EXPECT_EQ(tool_operation_from_name(operations[i]), static_cast<ToolOperation>(i));
  }
  EXPECT_EQ(tool_kind_from_name("read"), std::nullopt);
  EXPECT_EQ(tool_operation_from_name(""), std::nullopt);
}

TEST(ToolOutput, SerialisesInDeclaredOrder) {
  ToolOutput o{"rm -rf x", "", "Command refused", false, false, std::nullopt};
  EXPECT_EQ(o.serialize().value(),
            R"({"command":"rm -rf x","stdout":"","stderr":"Command refused","requires_confirmation":false,)"
            R"("executed":false})");
  o.response_summary = "refused";
  o.requires_confirmation = true;
  EXPECT_EQ(o.serialize().value(),
            R"({"command":"rm -rf x","stdout":"","stderr":"Command refused","requires_confirmation":true,)"
            R"("executed":false,"response_summary":"refused"})");
}

TEST(ToolDefinition, FunctionBeforeTypeWithSortedMembers) {
  const nlohmann::json def = tool_definition(
      "core_glob", "Find files",
      nlohmann::json::parse(
          R"({"type":"object","properties":{"pattern":{"type":"string"}},"required":["pattern"]})"));
  EXPECT_EQ(base::json::write(def),
            R"({"function":{"description":"Find files","name":"core_glob","parameters":{"properties":)"
            R"({"pattern":{"type":"string"}},"required":["pattern"],"type":"object"}},"type":"function"})");
}

// A tool with only what the interface requires, to check the shared defaults.
class EchoTool : public Tool {
 public:
  std::string name() const override { return "echo"; }
  std::string description() const override { return "Echo"; }
  ToolKind kind() const override { return ToolKind::Other; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  std::string key_path(std::string_view, bool) const override { return "*"; }
  nlohmann::json definition() const override {
    return tool_definition(name(), description(), nlohmann::json::object());
  }
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<EchoTool>(*this); }

 private:
  ToolResult run(const ToolCall& call) override {
    ToolResult r;
    r.tool_name = name();
    r.stdout_text = std::string(call.raw_args);
    return r;
  }
};

TEST(ToolInterface, DefaultsAndSecondOperationSlot) {
  std::unique_ptr<Tool> tool = std::make_unique<EchoTool>();
  const std::unique_ptr<Tool> copy = tool->clone_box();
  EXPECT_EQ(copy->tool_operation(), copy->operation());
  EXPECT_EQ(copy->input_summary("  a\n\tb  "), "a b");
  EXPECT_EQ(copy->output_summary(" "), "no output");
  EXPECT_EQ(copy->execute("x").stdout_text, "x");
}

// A tool whose run throws what the test gives it.
class ThrowingTool : public Tool {
 public:
  explicit ThrowingTool(std::function<void()> raise) : raise_(std::move(raise)) {}
  std::string name() const override { return "thrower"; }
  std::string description() const override { return "Throws"; }
  ToolKind kind() const override { return ToolKind::Edit; }
  ToolOperation operation() const override { return ToolOperation::Edited; }
  std::string key_path(std::string_view, bool) const override { return "k"; }
  nlohmann::json definition() const override { return nlohmann::json::object(); }
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<ThrowingTool>(*this); }

 private:
  ToolResult run(const ToolCall&) override {
    raise_();
    return {};
  }
  std::function<void()> raise_;
};

TEST(ToolInterface, WhatARunThrowsBecomesTheCrashResult) {
  const std::string long_message = std::string(119, 'a') + "\u00e9" + std::string(80, 'b');
  const struct {
    const char* name;
    std::function<void()> raise;
    std::string summary;
    std::string message;
  } cases[] = {
      {"exception", [] { throw std::runtime_error("disk on fire"); }, "PANIC: disk on fire", "disk on fire"},
      {"cut before a split character", [&] { throw std::runtime_error(long_message); },
       "PANIC: " + std::string(119, 'a'), long_message},
      {"anything else", [] { throw 42; }, "PANIC: unknown panic payload", "unknown panic payload"},
  };
  for (const auto& c : cases) {
    ThrowingTool tool(c.raise);
    ToolResult expected;
    expected.tool_name = "thrower";
    expected.executed = true;
    expected.response_summary = c.summary;
    expected.stderr_text = "Tool panicked: " + c.message;
    expected.data = {{"error", expected.stderr_text}};
    EXPECT_EQ(tool.execute("{}"), expected) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::tools
