#include "config/user_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/user_mcp_servers.h"
#include "config/user_providers.h"
#include "support/flock_holder.h"
#include "unit/config/files_test_support.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::finish_child;
using testing::read_file;
using testing::start_child;
using testing::temporary_files;
using testing::write_file;

UserProviderInput provider(const std::string& id, const std::string& model) {
  return UserProviderInput{.provider_brand = "b", .provider_id = id, .model_name = model};
}

// "servers {names}; providers {ids}" of the file, names and ids sorted, or why it does not read.
std::string contents(const fs::path& file) {
  const auto text = read_file(file);
  if (!text) return "(no file)";
  const auto root = nlohmann::json::parse(*text, nullptr, false);
  if (root.is_discarded()) return "(does not parse) " + *text;
  std::vector<std::string> servers;
  std::vector<std::string> providers;
  if (const auto it = root.find("mcpServers"); it != root.end() && it->is_object()) {
    for (const auto& [name, entry] : it->items()) servers.push_back(name);
  }
  if (const auto it = root.find("providers"); it != root.end() && it->is_array()) {
    for (const auto& entry : *it) providers.push_back(entry.value("provider_id", "?"));
  }
  std::ranges::sort(servers);
  std::ranges::sort(providers);
  return fmt::format("servers {}; providers {}", fmt::join(servers, ","), fmt::join(providers, ","));
}

class UserFileEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("DROVANE_CONFIG_FILE", file().c_str(), 1);
    ::setenv("DROVANE_RUNTIME_CONFIG_FILE", (dir_ / "drovane-runtime.json").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DROVANE_CONFIG_FILE");
    ::unsetenv("DROVANE_RUNTIME_CONFIG_FILE");
  }
  fs::path file() const { return dir_ / "drovane.json"; }
  fs::path dir_;
};

// Four threads, each adding servers and providers of its own names; returns the failures seen.
std::string add_from_threads(const std::string& tag, int per_thread) {
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const std::string name = fmt::format("{}-{}-{}", tag, t, i);
        const auto r = i % 2 == 0 ? upsert_user_mcp_server(name, R"({"command":"x"})")
                                  : save_user_providers({provider(name, "m")});
        if (!r) errors[t] += r.error().message + ";";
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string out;
  for (const auto& e : errors) out += e;
  return out;
}

// What the file holds after add_from_threads of each tag.
std::string all_added(const std::vector<std::string>& tags, int per_thread) {
  std::vector<std::string> servers;
  std::vector<std::string> providers;
  for (const auto& tag : tags) {
    for (int t = 0; t < 4; ++t) {
      for (int i = 0; i < per_thread; ++i) {
        (i % 2 == 0 ? servers : providers).push_back(fmt::format("{}-{}-{}", tag, t, i));
      }
    }
  }
  std::ranges::sort(servers);
  std::ranges::sort(providers);
  return fmt::format("servers {}; providers {}", fmt::join(servers, ","), fmt::join(providers, ","));
}

// Edits made at once by the threads of one process, then by two processes of four threads each:
// every edit starts from the file the one before it wrote, so none is lost.
TEST_F(UserFileEdits, EditsMadeAtOnceAreAllKept) {
  constexpr int kPerThread = 12;
  EXPECT_EQ(add_from_threads("thread", kPerThread), "");
  EXPECT_EQ(contents(file()), all_added({"thread"}, kPerThread));

  auto worker = [&](const std::string& tag) -> Child {
    return start_child([tag] { return add_from_threads(tag, kPerThread); });
  };
  // Both children run at once; they are forked from this thread before either is waited for.
  const Child first = worker("one");
  const Child second = worker("two");
  EXPECT_EQ(finish_child(first), "");
  EXPECT_EQ(finish_child(second), "");
  EXPECT_EQ(contents(file()), all_added({"one", "thread", "two"}, kPerThread));
  EXPECT_EQ(temporary_files(dir_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "drovane.json.lock"));
}

// edit_while_held of an editor of the user file.
std::string edit_while_held(const fs::path& lock, const fs::path& file,
                            const std::function<base::Result<void>()>& edit,
                            const std::function<void()>& meanwhile) {
  return test::edit_while_held(
      lock, file,
      [&]() -> std::string {
        const auto r = edit();
        return r ? "" : r.error().chain();
      },
      meanwhile);
}

// While another process holds the lock, an edit waits without touching the file; the other
// process's change, written meanwhile, is in the file the edit then writes.
TEST_F(UserFileEdits, AnEditWaitsForTheLockAnotherProcessHolds) {
  const std::string before =
      R"({"mcpServers":{"a":{"command":"x"},"gone":{"command":"x"}},)"
      R"("providers":[{"provider_id":"p1","model_name":"m1"},{"provider_id":"p2","model_name":"m2"}]})";
  // The other process's edit: the server "c" added to the file it read.
  const std::string peer =
      R"({"mcpServers":{"a":{"command":"x"},"c":{"command":"x"},"gone":{"command":"x"}},)"
      R"("providers":[{"provider_id":"p1","model_name":"m1"},{"provider_id":"p2","model_name":"m2"}]})";
  struct Case {
    std::string name;
    std::function<base::Result<void>()> edit;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"upsertMcpServer", [] { return upsert_user_mcp_server("b", R"({"command":"y"})"); },
       "servers a,b,c,gone; providers p1,p2"},
      {"deleteMcpServer", [] { return delete_user_mcp_server("gone"); }, "servers a,c; providers p1,p2"},
      {"saveUserProviders", [] { return save_user_providers({provider("p3", "m3")}); },
       "servers a,c,gone; providers p1,p2,p3"},
      {"deleteUserProvider", [] { return delete_user_provider("p2", "m2"); },
       "servers a,c,gone; providers p1"},
  };
  const fs::path lock = dir_ / "drovane.json.lock";
  for (const auto& c : cases) {
    write_file(file(), before);
    EXPECT_EQ(edit_while_held(lock, file(), c.edit, [&] { write_file(file(), peer); }), "") << c.name;
    EXPECT_EQ(contents(file()), c.after) << c.name;
    EXPECT_FALSE(fs::exists(lock)) << c.name;
  }
}

// The user file as a link: the lock is the one beside the file the link leads to, which the edit
// replaces, the link kept.
TEST_F(UserFileEdits, AnEditThroughALinkLocksTheFileItLeadsTo) {
  write_file(dir_ / "real" / "drovane.json", R"({"mcpServers":{"a":{"command":"x"}}})");
  fs::create_symlink("real/drovane.json", file());
  const fs::path lock = dir_ / "real" / "drovane.json.lock";
  EXPECT_EQ(
      edit_while_held(
          lock, file(), [] { return upsert_user_mcp_server("b", R"({"command":"y"})"); },
          [&] { write_file(dir_ / "real" / "drovane.json", R"({"mcpServers":{"c":{"command":"x"}}})"); }),
      "");
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(contents(file()), "servers b,c; providers ");
  EXPECT_FALSE(fs::exists(lock));
}

// A delete with no file to delete from makes nothing: no file, no lock file, no directory.
TEST_F(UserFileEdits, ADeleteWithNoFileMakesNothing) {
  const std::vector<std::pair<std::string, std::function<base::Result<void>()>>> deletes = {
      {"deleteMcpServer", [] { return delete_user_mcp_server("a"); }},
      {"deleteUserProvider", [] { return delete_user_provider("p1", "m1"); }},
  };
  fs::create_directories(dir_ / "empty");
  for (const auto& [name, remove] : deletes) {
    for (const fs::path& missing : {dir_ / "empty" / "drovane.json", dir_ / "absent" / "drovane.json"}) {
      ::setenv("DROVANE_CONFIG_FILE", missing.c_str(), 1);
      const auto r = remove();
      EXPECT_TRUE(r) << name << ": " << r.error().chain();
      EXPECT_TRUE(fs::is_empty(dir_ / "empty")) << name;
      EXPECT_FALSE(fs::exists(dir_ / "absent")) << name;
    }
  }
}

}  // namespace
}  // namespace libdrov::config
