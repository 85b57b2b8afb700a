// Helpers of the snapshot store tests: the sqlite3 command-line tool as an independent reader and
// writer of the database file, and short builders of history messages.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sqlite/database.h"
#include "llm/models/message.h"
#include "session/store/snapshot.h"
#include "session/store/snapshot_db.h"
#include "support/sqlite_cli.h"

namespace libdrov::session::store::testing {

// The sqlite3 command-line tool as an independent reader and writer of the file.
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  return libdrov::testing::sqlite3_query(db, sql);
}

// Runs a shell command and returns its standard output.
inline std::string shell_output(const std::string& command) {
  const auto output = std::filesystem::current_path() / "shell.out";
  (void)std::system((command + " > '" + output.string() + "' 2>&1").c_str());
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(output);
  return text.str();
}

inline llm::models::OpenAiMessage msg(llm::models::OpenAiRole role, std::string content) {
  llm::models::OpenAiMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

inline llm::models::OpenAiMessage user(std::string content) {
  return msg(llm::models::OpenAiRole::User, std::move(content));
}

inline llm::models::OpenAiMessage assistant_calling(std::string content, std::string id, std::string name,
                                                    nlohmann::json arguments) {
  auto m = msg(llm::models::OpenAiRole::Assistant, std::move(content));
  m.tool_calls =
      std::vector<llm::models::OpenAiToolCall>{{std::move(id), std::move(name), std::move(arguments)}};
  return m;
}

inline llm::models::OpenAiMessage tool_result(std::string content, std::string call_id) {
  auto m = msg(llm::models::OpenAiRole::Tool, std::move(content));
  m.tool_call_id = std::move(call_id);
  return m;
}

// `count` alternating user and assistant messages numbered from `first`.
inline std::vector<llm::models::OpenAiMessage> numbered_history(int count, int first = 0) {
  std::vector<llm::models::OpenAiMessage> out;
  for (int i = first; i < first + count; ++i) {
    out.push_back(msg(i % 2 == 0 ? llm::models::OpenAiRole::User : llm::models::OpenAiRole::Assistant,
                      "message " + std::to_string(i)));
  }
  return out;
}

inline SessionSnapshot snapshot_of(std::string session_id, std::vector<llm::models::OpenAiMessage> messages) {
  SessionSnapshot s;
  s.session_id = std::move(session_id);
  s.agent_mode = "build";
  s.approval_mode = "agent";
  s.messages = std::move(messages);
  return s;
}

// A test with a snapshot database file of its own, named after the test.
class SnapshotDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_snapshot_db({.path = path_});
    ASSERT_TRUE(opened) << opened.error().chain();
    db_.emplace(std::move(*opened));
  }
  std::filesystem::path path_ =
      std::filesystem::current_path() /
      (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
  std::optional<base::sqlite::Database> db_;
};

}  // namespace libdrov::session::store::testing
