/*
 * Checks revision_fingerprint against a second implementation of the same digest. Each message
 * list is written out as JSON, hashed by a Python script, and the two hex strings are compared, so
 * an error shared by the C++ helpers is less likely to pass. Two further tests need no Python: one
 * compares the prefix and full digests made together with digests made separately, the other sets
 * the fingerprint beside message_lists_differ to show where the two disagree.
 */
#include "session/store/fingerprint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;

// The fingerprint recomputed by Python's hashlib from the messages' JSON form, with the tool
// calls written by Python's own json module.
constexpr const char* kOracle = R"py(
import hashlib, json, sys
messages = json.load(open(sys.argv[1], encoding="utf-8"))
h = hashlib.sha256()
for m in messages:
    h.update(m["role"].encode() + b"\0")
    h.update(m.get("content", "").encode() + b"\0")
    if "tool_calls" in m:
        calls = [{"id": c["id"], "name": c["name"], "arguments": c["arguments"]} for c in m["tool_calls"]]
        h.update(json.dumps(calls, separators=(",", ":"), ensure_ascii=False, sort_keys=False).encode())
    h.update(b"\0")
    h.update(m.get("tool_call_id", "").encode() + b"\xff")
print(h.hexdigest())
)py";

// By the oracle's rules user("hello") feeds the hash the role, a zero byte, "hello", two more zero
// bytes and 0xFF. Both streams are temporaries, closed at the end of their statements, so the
// files are complete before Python opens them.
std::string oracle_fingerprint(const std::vector<OpenAiMessage>& messages) {
  const auto dir = std::filesystem::current_path();
  std::ofstream(dir / "oracle.py") << kOracle;
  std::ofstream(dir / "messages.json", std::ios::binary) << llm::models::serialize_messages_json(messages);
  return testing::shell_output("python3 '" + (dir / "oracle.py").string() + "' '" +
                               (dir / "messages.json").string() + "'");
}

// Takes its message by value, so the caller's copy stays without reasoning and can serve as the
// other side of a comparison.
OpenAiMessage with_reasoning(OpenAiMessage m) {
  m.reasoning_content = "private thoughts";
  return m;
}

TEST(RevisionFingerprint, EqualsTheDigestComputedIndependently) {
  auto empty_calls = testing::user("calls");
  empty_calls.tool_calls.emplace();
  // Python sorts nothing here, so argument objects keep one key or are already in byte order.
  const std::vector<std::pair<const char*, std::vector<OpenAiMessage>>> cases = {
      {"empty list", {}},
      {"one user message", {testing::user("hello")}},
      {"tool exchange",
       {testing::assistant_calling("", "c1", "bash", nlohmann::json{{"command", "ls \"a b\"\n\t\x01"}}),
        testing::tool_result("out\n", "c1")}},
      {"unicode and empty texts", {testing::user(""), testing::user("Grüße ✓ 日本"), empty_calls}},
      {"reasoning is ignored", {with_reasoning(testing::user("same"))}},
      {"nested arguments",
       {testing::assistant_calling("x", "id", "n",
                                   nlohmann::json{{"a", {1, 2, nullptr, true}}, {"b", {{"c", "d"}}}})}},
  };
  for (const auto& [name, messages] : cases) {
    // The newline is added because Python's print ends the digest with one.
    EXPECT_EQ(revision_fingerprint(messages) + "\n", oracle_fingerprint(messages)) << name;
  }
  // An empty list feeds nothing to the hash, so this literal is the SHA-256 of empty input and
  // holds without the oracle.
  EXPECT_EQ(revision_fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RevisionFingerprint, PrefixAndFullComeFromOnePass) {
  const auto history = testing::numbered_history(5);
  // The bound is inclusive: 0 tests the empty prefix and 5 the whole history, where both digests
  // must be equal.
  for (std::size_t prefix = 0; prefix <= history.size(); ++prefix) {
    const auto both = prefix_and_full_fingerprints(history, prefix);
    EXPECT_EQ(both.prefix, revision_fingerprint(std::span(history.data(), prefix))) << prefix;
    EXPECT_EQ(both.full, revision_fingerprint(history)) << prefix;
  }
}

TEST(RevisionFingerprint, ToolCallListsAndIdsCountAsTheRulesSay) {
  auto no_list = testing::user("m");
  auto empty_list = no_list;
  empty_list.tool_calls.emplace();
  auto no_id = no_list;
  auto empty_id = no_list;
  empty_id.tool_call_id = "";
  auto other_role = no_list;
  other_role.role = llm::models::OpenAiRole::System;
  struct Case {
    const char* name;
    OpenAiMessage a;
    OpenAiMessage b;
    bool same_fingerprint;
    bool lists_differ;
  };
  // An empty call list adds "[]" to the hashed bytes and an absent one adds nothing, so those
  // digests differ. An absent and an empty call id both add nothing, so the digests match although
  // message_lists_differ still reports a difference.
  const Case cases[] = {
      {"absent and empty call list", no_list, empty_list, false, true},
      {"absent and empty call id", no_id, empty_id, true, true},
      {"reasoning only", no_list, with_reasoning(no_list), true, false},
      {"role", no_list, other_role, false, true},
      {"identical", no_list, no_list, true, false},
  };
  for (const auto& c : cases) {
    const std::vector<OpenAiMessage> a{c.a};
    const std::vector<OpenAiMessage> b{c.b};
    EXPECT_EQ(revision_fingerprint(a) == revision_fingerprint(b), c.same_fingerprint) << c.name;
    EXPECT_EQ(message_lists_differ(a, b), c.lists_differ) << c.name;
  }
  EXPECT_EQ(tool_calls_json(empty_list), std::optional<std::string>("[]"));
  EXPECT_EQ(tool_calls_json(no_list), std::nullopt);
}

}  // namespace
}  // namespace libdrov::session::store
