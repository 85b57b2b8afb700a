/*
 * Checks when a shell line or a browser action needs the user's confirmation, and how the
 * confirmation and session id are written into a tool call's JSON arguments. The shell tables
 * compare the whole result for one command line against a short list of command words. Browser
 * keys are compared with the host names Node gives for sample URLs, then with a fixed table that
 * needs no Node. The argument tests run one input through the three rewriting functions.
 */
#include "session/confirmation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"
#include "config/load.h"
#include "unit/base/url/node_url_oracle.h"

namespace libdrov::session {
namespace {

TEST(ShellConfirmationTest, EveryCommandOfTheLineIsChecked) {
  const std::vector<std::string> lists = {"rm", "unlink", "mv"};
  struct Case {
    std::string command;
    ShellConfirmation want;
  };
  // Each result holds the listed words found, then a flag for text run through `sh -c` or `eval`,
  // then a flag for a line that cannot be parsed. Words match by last path part in any case, so
  // `/bin/RM` gives `rm`. Wrappers are looked through together with their options: in `sudo -u
  // root rm`, `root` is not the command. Listed words used as arguments, as in `echo rm`, do not
  // count, and `bash script.sh` sets no flag.
  const std::vector<Case> cases = {
      {"rm -rf build", {{"rm"}, false, false}},
      {"ls -la", {{}, false, false}},
      {"sudo -u root rm -rf x", {{"rm"}, false, false}},
      {"/bin/RM x", {{"rm"}, false, false}},
      {"echo x && rm y", {{"rm"}, false, false}},
      {"ls; mv a b | cat", {{"mv"}, false, false}},
      {"true || rm -r d & mv x y", {{"rm", "mv"}, false, false}},
      {"ls\nunlink f", {{"unlink"}, false, false}},
      {"echo $(rm x)", {{"rm"}, false, false}},
      {"echo `unlink f`", {{"unlink"}, false, false}},
      {"env FOO=1 nice -n 5 nohup time timeout 10 rm x", {{"rm"}, false, false}},
      {"find . -name '*.o' | xargs rm", {{"rm"}, false, false}},
      {"exec mv a b", {{"mv"}, false, false}},
      {"echo rm; echo eval; grep -c sh file", {{}, false, false}},
      {"sh -c 'ls'", {{}, true, false}},
      {"bash -c \"rm x\"", {{"rm"}, true, false}},
      {"sudo bash -lc 'ls'", {{}, true, false}},
      {"eval ls", {{}, true, false}},
      {"FOO=1 eval ls", {{}, true, false}},
      {"ls && xargs sh -c 'echo'", {{}, true, false}},
      {"bash script.sh", {{}, false, false}},
      {"echo 'unterminated", {{}, false, true}},
      {"cat <<EOF\nrm x\n", {{}, false, true}},
      {"echo $(ls", {{}, false, true}},
      {"", {{}, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_confirmation(lists, c.command), c.want) << c.command;
}

TEST(ShellConfirmationTest, ACommandWordKnownOnlyWhenItRunsAsks) {
  const std::vector<std::string> lists = {"rm", "unlink", "mv"};
  // The fourth flag says that a command word depends on an expansion, so its value is not known
  // from the text.
  const ShellConfirmation expanded{{}, false, false, true};
  const ShellConfirmation rm{{"rm"}, false, false, false};
  const ShellConfirmation none{};
  struct Case {
    std::string command;
    ShellConfirmation want;
  };
  // The flag and the word list are independent: `$HOME/bin/rm` has an unknown directory but a
  // fixed last part, so it gives both. Wrappers, `xargs` and `find -exec` pass the check on to the
  // word they run. In `$'r\0x'm` the null ends the quoted text, which drops `x` and leaves `r`
  // joined to `m`. The brackets of `[`, `[[` and `a[1]=x` are not taken as patterns.
  const std::vector<Case> cases = {
      {"x=rm; \"$x\" -f v", expanded},
      {"${x} -f v", expanded},
      {"$x -f v", expanded},
      {"\"${x}\" -f v", expanded},
      {"a$x -f v", expanded},
      {"$1 -f v", expanded},
      {"\"$@\"", expanded},
      {"$(echo rm) -f v", expanded},
      {"`echo rm` -f v", expanded},
      {"\"$(echo rm)\" -f v", expanded},
      {"$((1))", expanded},
      {"$[1]", expanded},
      {"<(echo rm)", expanded},
      {"/bin/r[m] -f v", expanded},
      {"/bin/r? -f v", expanded},
      {"{rm,-f} v", expanded},
      {"/bin/{r,}m -f v", expanded},
      {"env $x -f v", expanded},
      {"sudo -u root \"$x\" v", expanded},
      {"ls | xargs $x", expanded},
      {"find . -exec $x {} \\;", expanded},
      {"true && ( $x v )", expanded},
      {"$HOME/bin/rm v", {{"rm"}, false, false, true}},
      {"eval \"$x v\"", {{}, true, false, true}},
      // ANSI-C and translated texts have a fixed value: decoded, they name the word they spell.
      {"$'rm' -f v", rm},
      {"$'\\x72m' -f v", rm},
      {"$'\\162m' -f v", rm},
      {"$'\\u0072m' -f v", rm},
      {"$'r\\0x'm -f v", rm},
      {"$\"rm\" -f v", rm},
      // Expansions in arguments, quoted or escaped dollars, and assignments change nothing.
      {"echo $HOME", none},
      {"ls \"$dir\" *.txt {a,b}", none},
      {"x=$(pwd)", none},
      {"a[1]=x", none},
      {"[ -f \"$x\" ] && echo y", none},
      {"[[ -n $x ]]", none},
      {"'$x' v", none},
      {"\\$x v", none},
      {"echo $ x", none},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_confirmation(lists, c.command), c.want) << c.command;
}

TEST(BrowserPolicyTest, AllowKeysUseNodesHostForEachUrl) {
  const auto& urls = libdrov::testing::sample_urls();
  auto oracle = libdrov::testing::node_url_hostnames(urls);
  // Without Node there is nothing to compare with, so the test is skipped rather than failed.
  if (!oracle) GTEST_SKIP() << "node is not available";
  auto config = config::load_app_config();
  ASSERT_TRUE(config);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // The padded, capitalised action also checks that actions are trimmed and lowercased.
    const std::string args = nlohmann::json{{"action", " Evaluate "}, {"url", urls[i]}}.dump();
    // A URL that Node rejects, or one with an empty host, falls back to `*`. Node keeps the case
    // of hosts in schemes it does not treat specially, so its answer is lowercased before the
    // comparison.
    const std::string host =
        (*oracle)[i] && !(*oracle)[i]->empty() ? base::unicode::to_ascii_lower(*(*oracle)[i]) : "*";
    EXPECT_EQ(browser_policy(args, &*config), (BrowserPolicy{false, "browser:evaluate@" + host})) << urls[i];
  }
}

TEST(BrowserPolicyTest, ActionsAndConfiguration) {
  auto loaded = config::load_app_config();
  ASSERT_TRUE(loaded);
  config::AppConfig both = *loaded;
  // With `evaluate` listed as read-only too, the policy must report it as safe and still give its
  // key.
  both.core_browser.safe_read_only_commands.push_back("evaluate");
  struct Case {
    std::string label;
    std::string args;
    // A pointer, so that null can stand for a missing configuration; what it points to must
    // outlive the table.
    const config::AppConfig* config;
    BrowserPolicy want;
  };
  // The first field follows the configured read-only list, so without a configuration even
  // `navigate` is not safe. The key appears for `evaluate` alone. A blank action or arguments that
  // are not an object give the default policy.
  const std::vector<Case> cases = {
      {"safe navigate", R"({"action":"NAVIGATE"})", &*loaded, {true, std::nullopt}},
      {"click", R"({"action":"click"})", &*loaded, {false, std::nullopt}},
      {"evaluate without url", R"({"action":"evaluate"})", &*loaded, {false, "browser:evaluate@*"}},
      {"evaluate url not a string",
       R"({"action":"evaluate","url":5})",
       &*loaded,
       {false, "browser:evaluate@*"}},
      {"listed both ways",
       R"({"action":"evaluate","url":"https://A.Example"})",
       &both,
       {true, "browser:evaluate@a.example"}},
      {"no configuration", R"({"action":"evaluate"})", nullptr, {false, "browser:evaluate@*"}},
      {"no configuration navigate", R"({"action":"navigate"})", nullptr, {false, std::nullopt}},
      {"empty action", R"({"action":"  "})", &*loaded, {}},
      {"not an object", "[1]", &*loaded, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_policy(c.args, c.config), c.want) << c.label;
}

TEST(ArgumentRewriteTest, InjectMarkAndStrip) {
  struct Case {
    std::string input;
    std::string injected;  // inject_session_args(input, "s1", true)
    std::string marked;    // mark_args_confirmed
    std::string stripped;  // strip_confirmed
  };
  // Injecting replaces a session id that is already there, while marking keeps it. A `confirmed`
  // of another type, such as `"yes"`, is overwritten with true. Text that is not a JSON object
  // comes back unchanged.
  const std::vector<Case> cases = {
      {R"({"command":"ls","session_id":"x"})", R"({"command":"ls","confirmed":true,"session_id":"s1"})",
       R"({"command":"ls","confirmed":true,"session_id":"x"})", R"({"command":"ls","session_id":"x"})"},
      {R"({"confirmed":"yes","b":1})", R"({"b":1,"confirmed":true,"session_id":"s1"})",
       R"({"b":1,"confirmed":true})", R"({"b":1})"},
      {"[1,2]", "[1,2]", "[1,2]", "[1,2]"},
      {"not json", "not json", "not json", "not json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inject_session_args(c.input, "s1", true), c.injected) << c.input;
    EXPECT_EQ(mark_args_confirmed(c.input), c.marked) << c.input;
    EXPECT_EQ(strip_confirmed(c.input), c.stripped) << c.input;
  }
  // With the flag false, no `confirmed` key is added.
  EXPECT_EQ(inject_session_args(R"({"a":1})", "s1", false), R"({"a":1,"session_id":"s1"})");
}

}  // namespace
}  // namespace libdrov::session
