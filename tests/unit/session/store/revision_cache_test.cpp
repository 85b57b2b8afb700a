// The cache a save uses to hash only the tail of a grown history: saves with a warm entry must write
// the same rows and fingerprints as saves without one, whatever changed the file or the history in
// between (another writer, a compaction, a failed save, an edit the fingerprint would notice).
#include "session/store/revision_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "session/store/compaction_archive.h"
#include "session/store/fingerprint.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;
using testing::assistant_calling;
using testing::numbered_history;
using testing::snapshot_of;
using testing::sqlite3_cli;
using testing::user;

constexpr const char* kDetailIds =
    "SELECT group_concat(detail_id || ':' || message_seq, ',') FROM "
    "(SELECT detail_id, message_seq FROM sess_snapshot_detail WHERE revision_id = "
    "(SELECT current_revision FROM sess_snapshot_meta) ORDER BY message_seq);";
constexpr const char* kStoredState =
    "SELECT message_count, current_revision_fingerprint FROM sess_snapshot_meta;";

std::vector<OpenAiMessage> plus(std::vector<OpenAiMessage> history, const std::vector<OpenAiMessage>& more) {
  history.insert(history.end(), more.begin(), more.end());
  return history;
}

class RevisionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_revision_cache();
    auto opened = open_snapshot_db({.path = path_, .busy_timeout_ms = 0});
    ASSERT_TRUE(opened) << opened.error().chain();
    db_.emplace(std::move(*opened));
  }
  void TearDown() override { clear_revision_cache(); }

  void save(const std::vector<OpenAiMessage>& history) {
    auto saved = store_snapshot_revision(*db_, snapshot_of("s", history));
    ASSERT_TRUE(saved) << saved.error().chain();
  }
  // The stored revision must be `history` (less reasoning text, which is not stored) and its meta
  // row must describe it.
  void expect_stored(const std::vector<OpenAiMessage>& history, const std::string& label) {
    auto loaded = load_snapshot_messages(*db_, "s");
    ASSERT_TRUE(loaded && *loaded) << label;
    auto without_reasoning = history;
    for (auto& m : without_reasoning) m.reasoning_content.reset();
    EXPECT_EQ((*loaded)->messages, without_reasoning) << label;
    EXPECT_EQ(sqlite3_cli(path_, kStoredState),
              std::to_string(history.size()) + "|" + revision_fingerprint(history) + "\n")
        << label;
  }

  std::filesystem::path path_ =
      std::filesystem::current_path() /
      (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
  std::optional<base::sqlite::Database> db_;
};

// Each step saves with the entry the previous one left; detail ids show whether rows were kept
// (append, no-op) or written again (rewrite).
TEST_F(RevisionCache, WarmSavesAppendSkipAndRewriteAsColdOnesDo) {
  const auto three = numbered_history(3);
  auto reasoned = plus(three, numbered_history(1, 3));
  reasoned.front().reasoning_content = "not stored";
  auto edited_middle = plus(three, numbered_history(2, 3));
  edited_middle[1].content = "edited";
  struct Step {
    const char* name;
    std::vector<OpenAiMessage> history;
    std::string ids;
  };
  const Step steps[] = {
      {"first save", three, "1:0,2:1,3:2"},
      {"one more", plus(three, numbered_history(1, 3)), "1:0,2:1,3:2,4:3"},
      {"unchanged", plus(three, numbered_history(1, 3)), "1:0,2:1,3:2,4:3"},
      {"reasoning text takes no part", reasoned, "1:0,2:1,3:2,4:3"},
      {"two more", plus(three, numbered_history(3, 3)), "1:0,2:1,3:2,4:3,5:4,6:5"},
      {"middle edited and grown", plus(edited_middle, numbered_history(2, 5)),
       "7:0,8:1,9:2,10:3,11:4,12:5,13:6"},
      {"shorter", three, "14:0,15:1,16:2"},
      {"empty", {}, ""},
      {"from empty", numbered_history(2), "17:0,18:1"},
  };
  for (const Step& step : steps) {
    save(step.history);
    EXPECT_EQ(sqlite3_cli(path_, kDetailIds), step.ids + "\n") << step.name;
    expect_stored(step.history, step.name);
    EXPECT_EQ(revision_cache_size(), 1u) << step.name;
  }
}

// Changes that keep the fingerprint's view of a message must not hide changes it does see: an
// integer argument against the same number as a float, 0.0 against -0.0, an absent call list
// against an empty one.
TEST_F(RevisionCache, EditsTheFingerprintSeesAreNeverTakenForThePrefix) {
  struct Case {
    const char* name;
    OpenAiMessage stored;
    OpenAiMessage fresh;
  };
  auto empty_list = user("u");
  empty_list.tool_calls.emplace();
  const Case cases[] = {
      {"integer against float", assistant_calling("a", "c", "n", {{"k", 1}}),
       assistant_calling("a", "c", "n", {{"k", 1.0}})},
      {"zero against negative zero", assistant_calling("a", "c", "n", {{"k", 0.0}}),
       assistant_calling("a", "c", "n", {{"k", -0.0}})},
      {"unsigned against negative", assistant_calling("a", "c", "n", {{"k", 5u}}),
       assistant_calling("a", "c", "n", {{"k", 6}})},
      {"nested key", assistant_calling("a", "c", "n", {{"o", {{"x", 1}}}}),
       assistant_calling("a", "c", "n", {{"o", {{"y", 1}}}})},
      {"call name", assistant_calling("a", "c", "n", nullptr), assistant_calling("a", "c", "m", nullptr)},
      {"empty call list against none", empty_list, user("u")},
      {"role", user("same"), testing::msg(OpenAiRole::System, "same")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db_->execute("DELETE FROM sess_snapshot_meta"));
    clear_revision_cache();
    const std::vector<OpenAiMessage> before = {user("first"), c.stored};
    const std::vector<OpenAiMessage> after = {user("first"), c.fresh, user("next")};
    save(before);
    EXPECT_FALSE(same_stored_messages(before, std::span(after.data(), 2))) << c.name;
    save(after);
    expect_stored(after, c.name);
  }
}

// Another process changes the stored revision behind this one's entry: the meta row read inside
// the save no longer matches, and the save takes the full path.
TEST_F(RevisionCache, AnotherWriterOfTheFileSendsTheSaveDownTheFullPath) {
  const auto three = numbered_history(3);
  const auto four = plus(three, numbered_history(1, 3));
  struct Case {
    const char* name;
    std::string sql;  // run by the sqlite3 tool between the two saves
    std::string ids;
  };
  const Case cases[] = {
      {"rows and fingerprint rewritten",
       "UPDATE sess_snapshot_detail SET content = 'theirs' WHERE message_seq = 0;"
       "UPDATE sess_snapshot_meta SET current_revision_fingerprint = 'x';",
       "4:0,5:1,6:2,7:3"},
      {"fingerprint cleared", "UPDATE sess_snapshot_meta SET current_revision_fingerprint = NULL;",
       "1:0,2:1,3:2,4:3"},
      {"a row removed",
       "DELETE FROM sess_snapshot_detail WHERE message_seq = 2;"
       "UPDATE sess_snapshot_meta SET message_count = 2;",
       "4:0,5:1,6:2,7:3"},
      {"history moved to another revision",
       "UPDATE sess_snapshot_detail SET revision_id = 7; UPDATE sess_snapshot_meta SET current_revision = 7;",
       "1:0,2:1,3:2,4:3"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db_->execute("DELETE FROM sess_snapshot_meta; DELETE FROM sqlite_sequence;"));
    clear_revision_cache();
    save(three);
    sqlite3_cli(path_, c.sql);
    save(four);
    EXPECT_EQ(sqlite3_cli(path_, kDetailIds), c.ids + "\n") << c.name;
    expect_stored(four, c.name);
  }
}

TEST_F(RevisionCache, ACompactionForgetsTheSessionAndSavesGoOnInTheNewRevision) {
  save(numbered_history(5));
  ASSERT_EQ(revision_cache_size(), 1u);
  const auto compacted = numbered_history(2, 100);
  ASSERT_EQ(archive_compacted_messages(*db_, nullptr, "s", compacted, 10, 5), base::Result<std::int64_t>(1));
  EXPECT_EQ(revision_cache_size(), 0u);
  const auto grown = plus(compacted, numbered_history(1, 102));
  save(grown);
  EXPECT_EQ(sqlite3_cli(path_, kDetailIds), "6:0,7:1,8:2\n");
  expect_stored(grown, "after compaction");
  auto archived = load_revision_messages(*db_, "s", 0);
  ASSERT_TRUE(archived);
  EXPECT_EQ(*archived, numbered_history(5));
}

// A save that fails leaves no entry: the next save reads the stored state, which is the last
// committed one.
TEST_F(RevisionCache, AFailedSaveLeavesNoEntry) {
  const auto three = numbered_history(3);
  save(three);
  auto other = base::sqlite::Database::open(path_);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
  EXPECT_FALSE(store_snapshot_revision(*db_, snapshot_of("s", plus(three, numbered_history(1, 3)))));
  EXPECT_EQ(revision_cache_size(), 0u);
  ASSERT_TRUE(other->execute("ROLLBACK"));
  expect_stored(three, "after the failed save");
  const auto edited = plus(numbered_history(1, 50), numbered_history(2, 1));
  save(edited);
  EXPECT_EQ(sqlite3_cli(path_, kDetailIds), "4:0,5:1,6:2\n");
  expect_stored(edited, "after the next save");
}

TEST(RevisionCacheBounds, KeepsTheMostRecentSessionsWithinTheBudget) {
  clear_revision_cache();
  for (std::size_t i = 0; i < kRevisionCacheSessions + 3; ++i) {
    keep_cached_revision(
        CachedRevision{.database = "/db", .session_id = "s" + std::to_string(i), .bytes = 1});
  }
  EXPECT_EQ(revision_cache_size(), kRevisionCacheSessions);
  EXPECT_FALSE(take_cached_revision("/db", "s2"));
  EXPECT_TRUE(take_cached_revision("/db", "s3"));
  EXPECT_FALSE(take_cached_revision("/other", "s4"));

  keep_cached_revision(
      CachedRevision{.database = "/db", .session_id = "big", .bytes = kRevisionCacheBytes + 1});
  EXPECT_FALSE(take_cached_revision("/db", "big"));
  keep_cached_revision(CachedRevision{.database = "", .session_id = "memory", .bytes = 1});
  EXPECT_FALSE(take_cached_revision("", "memory"));
  keep_cached_revision(
      CachedRevision{.database = "/db", .session_id = "half", .bytes = kRevisionCacheBytes / 2});
  keep_cached_revision(
      CachedRevision{.database = "/db", .session_id = "other half", .bytes = kRevisionCacheBytes / 2 + 1});
  EXPECT_FALSE(take_cached_revision("/db", "half"));
  EXPECT_TRUE(take_cached_revision("/db", "other half"));
  clear_revision_cache();
}

TEST(RevisionCacheBounds, InMemoryDatabasesAreNeverCached) {
  clear_revision_cache();
  auto db = base::sqlite::Database::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(init_snapshot_schema(*db));
  EXPECT_EQ(revision_cache_key(*db), "");
  ASSERT_TRUE(store_snapshot_revision(*db, snapshot_of("s", numbered_history(2))));
  EXPECT_EQ(revision_cache_size(), 0u);
}

}  // namespace
}  // namespace libdrov::session::store
