/*
 * Runs CoreUseSkillTool against a small in-memory registry and checks the instruction text,
 * summary and refusals it returns. sample_registry writes one real SKILL.md and pairs it with
 * entries whose file is absent or whose use by the model is switched off, so the line count can
 * come from the file or from the instructions held. Further tests follow a result into the
 * rendered tool message, pass unreadable arguments, and replace a skill's file with a pipe. The
 * last one checks the line counter by itself.
 */
#include "llm/tools/builtin/core_use_skill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "llm/models/client/openai_request.h"

namespace libdrov::llm::tools::builtin {
namespace {

namespace fs = std::filesystem;

// A SKILL.md in the test's temporary home, and a registry holding what a loader would read from it.
std::shared_ptr<const skills::SkillsRegistry> sample_registry() {
  // HOME has to be set: a null pointer cannot be made into a path.
  const fs::path dir = fs::path(std::getenv("HOME")) / ".drov/skills/review";
  fs::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a tool reads it. It has 6 lines, front matter included, against 2 in the instructions;
  // a summary of "6 lines" therefore shows that the file was counted.
  std::ofstream(dir / "SKILL.md")
      << "---\nname: review\ndescription: Reviews code\n---\nRead the diff.\nList faults.";
  const auto skill = [](std::string name, std::optional<std::string> description,
                        std::optional<std::string> context, bool closed, std::string instructions,
                        fs::path file) {
    skills::Skill out;
    out.manifest.name = std::move(name);
    out.manifest.description = std::move(description);
    out.manifest.context = std::move(context);
    // Left untouched for the other skills, so they keep the manifest's default.
    if (closed) out.manifest.disable_model_invocation = true;
    out.instructions = std::move(instructions);
    out.skill_file = std::move(file);
    return out;
  };
  // "keep" names a file that is never written, which forces the count onto its instructions and
  // gives "1 lines". Its missing description is reported as "No description provided".
  std::vector<skills::Skill> list = {
      skill("review", "Reviews code", std::nullopt, false, "Read the diff.\nList faults.", dir / "SKILL.md"),
      skill("keep", std::nullopt, "persistent", false, "Caf\xC3\xA9 rules", dir / "gone.md"),
      skill("closed", "x", std::nullopt, true, "secret", dir / "SKILL.md"),
  };
  return std::make_shared<const skills::SkillsRegistry>(std::move(list));
}

// A refusal puts the same message into stderr and the summary, leaves stdout empty and returns
// just the skill's name in data.
struct SkillCase {
  const char* name;
  std::string args;
  bool success;
  std::string stdout_text;
  std::string stderr_text;
  std::string summary;
  nlohmann::json data;
};

TEST(CoreUseSkillTest, LoadsAndRefuses) {
  const std::string wrapped =
      "<skill_instruction name=\"review\">\nRead the diff.\nList faults.\n</skill_instruction>";
  // instruction_length measures the bare instructions, 14 + 1 + 12 = 27, without the wrapping tag
  // or an appended request, so it stays fixed while instruction varies. It counts bytes: the text
  // of "keep" has 10 characters but 11 bytes.
  const auto review_data = [&](const std::string& instruction) {
    return nlohmann::json{{"context", "transient"},        {"description", "Reviews code"},
                          {"instruction", instruction},    {"instruction_length", 27},
                          {"response_summary", "6 lines"}, {"skill_name", "review"}};
  };
  const std::string keep = "<skill_instruction name=\"keep\">\nCaf\xC3\xA9 rules\n</skill_instruction>";
  const std::vector<SkillCase> cases = {
      {"a transient skill's instruction is the output", R"({"skill_name":"review"})", true, wrapped, "",
       "6 lines", review_data(wrapped)},
      {"a request is appended", R"({"skill_name":"review","request":"PR 7"})", true,
       wrapped + "\n\nUser request: PR 7", "", "6 lines", review_data(wrapped + "\n\nUser request: PR 7")},
      {"an empty request still adds its line", R"({"skill_name":"review","request":""})", true,
       wrapped + "\n\nUser request: ", "", "6 lines", review_data(wrapped + "\n\nUser request: ")},
      {"a persistent skill's instruction is the output too; lines of the instructions when the file is gone",
       R"({"skill_name":"keep"})", true, keep, "", "1 lines",
       nlohmann::json{{"context", "persistent"},
                      {"description", "No description provided"},
                      {"instruction", keep},
                      {"instruction_length", 11},
                      {"response_summary", "1 lines"},
                      {"skill_name", "keep"}}},
      {"disabled before looked up",
       R"({"skill_name":"ghost"})",
       false,
       "",
       "Skill 'ghost' is disabled and cannot be used.",
       "Skill 'ghost' is disabled and cannot be used.",
       {{"skill_name", "ghost"}}},
      {"names match by case",
       R"({"skill_name":"Review"})",
       false,
       "",
       "Skill 'Review' not found. Check the <available_skills> list for valid names.",
       "Skill 'Review' not found. Check the <available_skills> list for valid names.",
       {{"skill_name", "Review"}}},
      {"closed to the model",
       R"({"skill_name":"closed"})",
       false,
       "",
       "Skill 'closed' has disabled model invocation and cannot be called by the agent.",
       "Skill 'closed' has disabled model invocation and cannot be called by the agent.",
       {{"skill_name", "closed"}}},
  };
  // "ghost" is disabled yet absent from the registry. The answer "is disabled" instead of "not
  // found" shows that the disabled list is asked first.
  CoreUseSkillTool tool({"ghost"}, sample_registry());
  for (const SkillCase& c : cases) {
    const nlohmann::json r = nlohmann::json::parse(*tool.execute(c.args).serialize());
    EXPECT_EQ(r["success"], c.success) << c.name;
    EXPECT_EQ(r["stdout"], c.stdout_text) << c.name;
    EXPECT_EQ(r["stderr"], c.stderr_text) << c.name;
    EXPECT_EQ(r["response_summary"], c.summary) << c.name;
    EXPECT_EQ(r["data"], c.data) << c.name;
    EXPECT_EQ(r["kind"], "Skill") << c.name;
  }
}

// What the model reads of a stored result holds the skill's instructions.
TEST(CoreUseSkillTest, InstructionReachesTheRenderedToolMessage) {
  CoreUseSkillTool tool({}, sample_registry());
  const nlohmann::json stored =
      nlohmann::json::parse(*tool.execute(R"({"skill_name":"review"})").serialize());
  const std::string rendered = models::client::render_tool_result_text(stored);
  // Searches for the opening tag with the text right behind it, so the renderer may put other text
  // around them.
  EXPECT_NE(rendered.find("<skill_instruction name=\"review\">\nRead the diff.\nList faults."),
            std::string::npos)
      << rendered;
}

TEST(CoreUseSkillTest, UnreadableArgumentsShowTheElapsedTime) {
  CoreUseSkillTool tool({}, sample_registry());
  // An empty object is valid JSON but lacks skill_name, which is enough to fail the reading of
  // arguments.
  const nlohmann::json r = nlohmann::json::parse(*tool.execute("{}").serialize());
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["stderr"], "Failed to deserialize tool arguments");
  EXPECT_EQ(r["data"], (nlohmann::json{{"arguments", "{}"}}));
  // The time taken varies from run to run, so just the unit at the end is checked.
  EXPECT_TRUE(r["response_summary"].get<std::string>().ends_with(" s"));
}

// A SKILL.md swapped for a pipe after the scan (a checkout can leave a link to one) is not read:
// the summary counts the instructions held, as for a file that is gone.
TEST(CoreUseSkillTest, ASkillFileThatIsNoLongerARegularFileIsNotRead) {
  const fs::path pipe = fs::path(std::getenv("HOME")) / "skill-pipe";
  // mkfifo fails with EEXIST if a pipe is left from an earlier run; removing a missing file is no
  // error.
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  skills::Skill skill;
  skill.manifest.name = "piped";
  skill.instructions = "one\ntwo";
  skill.skill_file = pipe;
  CoreUseSkillTool tool({}, std::make_shared<const skills::SkillsRegistry>(std::vector{skill}));
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here, so
  // a tool that tried to read it would hang instead of failing an assertion.
  const nlohmann::json r = nlohmann::json::parse(*tool.execute(R"({"skill_name":"piped"})").serialize());
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["response_summary"], "2 lines");
}

TEST(CoreUseSkillTest, CountsLines) {
  // A line feed ends a line and does not start another: "a" and "a\n" are both 1, and "\n\n" is
  // two empty lines. A carriage return before the line feed adds nothing.
  const std::pair<const char*, std::size_t> rows[] = {{"", 0},     {"a", 1},          {"a\n", 1},
                                                      {"a\nb", 2}, {"a\r\nb\r\n", 2}, {"\n\n", 2}};
  for (const auto& [text, lines] : rows) EXPECT_EQ(skill_line_count(text), lines) << text;
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
