/*
 * Tests how session histories are stored as numbered revisions, read back and protected from being
 * overwritten. Most tests save through the library, then use the sqlite3 tool on the same file to
 * look at rows or to alter them as another program might, and load or save again. Detail ids
 * reveal whether a save kept rows or wrote new ones. The later tests pass store_snapshot_over the
 * revision a process last saw; when the stored one differs and the new history does not continue
 * it, the stored rows must survive as an archived revision.
 */
#include "session/store/revisions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/store/compaction_archive.h"
#include "session/store/fingerprint.h"
#include "session/store/snapshot_db.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;
using testing::msg;
using testing::numbered_history;
using testing::snapshot_of;
using testing::sqlite3_cli;
using testing::user;

// quote() prints NULL as a word, which keeps an absent value apart from an empty string. There is
// no session filter, so the tests that use this query keep one session in the file.
constexpr const char* kDetailRows =
    "SELECT detail_id, message_seq, role, content, quote(tool_calls), quote(tool_call_id), revision_id"
    " FROM sess_snapshot_detail ORDER BY detail_id;";
constexpr const char* kMetaRow =
    "SELECT session_id, version, current_revision, message_count, compact_count, agent_mode, approval_mode,"
    " quote(title), current_revision_fingerprint FROM sess_snapshot_meta;";

// Builds the row kMetaRow prints for a session still in revision 0, never compacted and with the
// default modes. The title must be given in quote() form, hence "NULL" for none. Three messages in
// "s1" give "s1|2|0|3|0|build|agent|NULL|" and then the digest.
std::string meta_line(const std::string& id, int count, const std::vector<OpenAiMessage>& messages,
                      const std::string& title = "NULL") {
  return id + "|2|0|" + std::to_string(count) + "|0|build|agent|" + title + "|" +
         revision_fingerprint(messages) + "\n";
}

// The history must not be empty, since front() on an empty vector is undefined. The edit hits a
// copy, so the caller's history can still be used as the unedited one.
std::vector<OpenAiMessage> with_first_edited(std::vector<OpenAiMessage> history) {
  history.front().content = "edited";
  return history;
}

// Tests write through db_ while the sqlite3 tool opens path_ as a separate process, so the tool
// sees a save only once it is committed.
class SnapshotRevisions : public testing::SnapshotDbTest {};

// Each step saves a history and shows the detail rows afterwards: unchanged rows keep their
// detail ids, so an append, a no-op and a rewrite can be told apart row by row.
TEST_F(SnapshotRevisions, SavesAppendSkipOrRewriteTheCurrentRevision) {
  const auto three = numbered_history(3);
  auto five = three;
  // Numbering goes on at 3, so five holds messages 0 to 4 and begins with exactly the messages of
  // three.
  for (const auto& m : numbered_history(2, 3)) five.push_back(m);
  struct Step {
    const char* name;
    std::vector<OpenAiMessage> history;
    std::string details;
  };
  // Ids are not reused, which makes every rewrite visible. The first save takes 1 to 3 and the
  // append adds 4 and 5. Editing the first message rewrites five rows as 6 to 10, and the shorter
  // history becomes 11 to 13. Emptying deletes the rows, yet the refill goes on at 14. The steps
  // depend on this order, because each one starts from the rows the previous one left.
  const Step steps[] = {
      {"first save", three,
       "1|0|user|message 0|NULL|NULL|0\n2|1|assistant|message 1|NULL|NULL|0\n3|2|user|message "
       "2|NULL|NULL|0\n"},
      {"same history", three,
       "1|0|user|message 0|NULL|NULL|0\n2|1|assistant|message 1|NULL|NULL|0\n3|2|user|message "
       "2|NULL|NULL|0\n"},
      {"two more", five,
       "1|0|user|message 0|NULL|NULL|0\n2|1|assistant|message 1|NULL|NULL|0\n3|2|user|message 2|NULL|NULL|0\n"
       "4|3|assistant|message 3|NULL|NULL|0\n5|4|user|message 4|NULL|NULL|0\n"},
      {"first edited", with_first_edited(five),
       "6|0|user|edited|NULL|NULL|0\n7|1|assistant|message 1|NULL|NULL|0\n8|2|user|message 2|NULL|NULL|0\n"
       "9|3|assistant|message 3|NULL|NULL|0\n10|4|user|message 4|NULL|NULL|0\n"},
      {"shorter", three,
       "11|0|user|message 0|NULL|NULL|0\n12|1|assistant|message 1|NULL|NULL|0\n13|2|user|message "
       "2|NULL|NULL|0\n"},
      {"emptied", {}, ""},
      {"refilled from empty", three,
       "14|0|user|message 0|NULL|NULL|0\n15|1|assistant|message 1|NULL|NULL|0\n"
       "16|2|user|message 2|NULL|NULL|0\n"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s1", step.history))) << step.name;
    EXPECT_EQ(sqlite3_cli(path_, kDetailRows), step.details) << step.name;
    // The meta row is checked after the no-op and the emptying too: it must stay in place with the
    // right count and digest even when there are no detail rows.
    EXPECT_EQ(sqlite3_cli(path_, kMetaRow),
              meta_line("s1", static_cast<int>(step.history.size()), step.history))
        << step.name;
  }
}

TEST_F(SnapshotRevisions, RowsWithoutAStoredFingerprintAreComparedMessageByMessage) {
  const auto three = numbered_history(3);
  auto four = three;
  four.push_back(user("new"));
  struct Case {
    const char* name;
    std::vector<OpenAiMessage> next;
    std::string first_ids;  // detail ids of the rows after the save
  };
  // The first save takes ids 1 to 3. If those messages still begin the new history, just the
  // fourth is added as id 4; if the first was edited, all four are written again as 4 to 7.
  const Case cases[] = {
      {"prefix kept: append", four, "1,2,3,4"},
      {"prefix changed: rewrite", with_first_edited(four), "4,5,6,7"},
  };
  for (const auto& c : cases) {
    // Clearing sqlite_sequence restarts the detail ids at 1. Without it the second case would go
    // on from the first one's ids and its expected list would not match.
    ASSERT_TRUE(db_->execute("DELETE FROM sess_snapshot_meta; DELETE FROM sqlite_sequence;"));
    ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s1", three)));
    // With the digest gone the save has nothing to compare the prefix with and must read the
    // stored messages themselves.
    sqlite3_cli(path_, "UPDATE sess_snapshot_meta SET current_revision_fingerprint = NULL;");
    ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s1", c.next))) << c.name;
    EXPECT_EQ(sqlite3_cli(path_, "SELECT group_concat(detail_id) FROM sess_snapshot_detail;"),
              c.first_ids + "\n")
        << c.name;
    auto loaded = load_snapshot_messages(*db_, "s1");
    ASSERT_TRUE(loaded && *loaded) << c.name;
    EXPECT_EQ((*loaded)->messages, c.next) << c.name;
  }
}

TEST_F(SnapshotRevisions, CreationTimeComesFromTheFirstSaveAndNeverChanges) {
  struct Case {
    const char* name;
    std::int64_t given;
    bool expect_given;
  };
  // A creation time of zero or less counts as not given, and the row then gets the time of the
  // save, which is why it is compared with updated_at_ms below. The case name doubles as the
  // session id, so the cases do not share a row.
  const Case cases[] = {{"given", 1234, true}, {"zero", 0, false}, {"negative", -5, false}};
  for (const auto& c : cases) {
    auto snapshot = snapshot_of(c.name, numbered_history(1));
    snapshot.created_at_ms = c.given;
    ASSERT_TRUE(store_snapshot_revision(*db_, snapshot));
    auto first = load_snapshot_meta(*db_, c.name);
    ASSERT_TRUE(first && *first);
    if (c.expect_given) {
      EXPECT_EQ((*first)->created_at_ms, c.given);
    } else {
      EXPECT_EQ((*first)->created_at_ms, (*first)->updated_at_ms) << c.name;
    }
    // The second save offers another creation time and another version, and both must be ignored:
    // the row keeps the values of its first save while its messages are replaced.
    snapshot.created_at_ms = 999999;
    snapshot.version = 7;
    snapshot.messages = numbered_history(2);
    ASSERT_TRUE(store_snapshot_revision(*db_, snapshot));
    auto second = load_snapshot_meta(*db_, c.name);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->created_at_ms, (*first)->created_at_ms) << c.name;
    EXPECT_EQ((*second)->version, 2) << c.name;
  }
}

TEST_F(SnapshotRevisions, LoadGivesBackWhatWasSavedAndTheMetaRow) {
  std::vector<OpenAiMessage> history{
      msg(OpenAiRole::System, "sys"),
      user("hi"),
      testing::assistant_calling("", "c1", "read", nlohmann::json{{"path", "a.txt"}, {"limit", 3}}),
      testing::tool_result("contents\nline", "c1"),
      msg(OpenAiRole::Assistant, "done"),
  };
  // A present but empty list is stored as '[]' rather than NULL and must come back as an empty
  // list, not as an absent one.
  history[4].tool_calls.emplace();  // present and empty
  auto snapshot = snapshot_of("full", history);
  snapshot.agent_mode = "plan";
  snapshot.approval_mode = "agent-full";
  snapshot.selected_rule_id = "project:style";
  snapshot.title = "A title";
  snapshot.provider_id = "p";
  snapshot.model_id = "m-id";
  snapshot.model_name = "m-name";
  snapshot.created_at_ms = 42;
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot));

  // The arguments were given with "path" first, but nlohmann::json keeps object keys sorted, so
  // "limit" comes first in the stored text. Rows 2 and 4 are the ones with a call list.
  EXPECT_EQ(
      sqlite3_cli(path_, "SELECT quote(tool_calls) FROM sess_snapshot_detail WHERE message_seq IN (2, 4);"),
      "'[{\"id\":\"c1\",\"name\":\"read\",\"arguments\":{\"limit\":3,\"path\":\"a.txt\"}}]'\n'[]'\n");

  auto loaded = load_snapshot_messages(*db_, "full");
  ASSERT_TRUE(loaded && *loaded);
  auto expected = snapshot;
  // The save sets the update time itself, so it is copied from the loaded value; every other field
  // must equal what was handed in.
  expected.updated_at_ms = (*loaded)->updated_at_ms;
  EXPECT_EQ(**loaded, expected);

  auto meta = load_snapshot_meta(*db_, "full");
  ASSERT_TRUE(meta && *meta);
  // The values are matched to fields by position, so a field added to or moved within SnapshotMeta
  // needs the same change here. The 5 is the number of messages in the history.
  const SnapshotMeta expected_meta{"full",
                                   2,
                                   42,
                                   (*loaded)->updated_at_ms,
                                   "plan",
                                   "agent-full",
                                   "project:style",
                                   "A title",
                                   "p",
                                   "m-id",
                                   "m-name",
                                   0,
                                   5,
                                   0,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt};
  EXPECT_EQ(**meta, expected_meta);
}

TEST_F(SnapshotRevisions, StoredRowsAreReadLeniently) {
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("odd", numbered_history(1))));
  struct Case {
    const char* name;
    const char* update;
    OpenAiMessage expected;
  };
  auto x_with_call = user("x");
  x_with_call.tool_calls = std::vector<llm::models::OpenAiToolCall>{{"a", "b", nlohmann::json::object()}};
  // The updates pile up on one row, so the order matters. The second case puts the role back to
  // 'user', and the third sets the content to 'x', which the last two still expect. A role that is
  // not known reads as user, NULL content as empty text, and call text that is not wholly JSON as
  // no call list; a trailing blank does no harm.
  const Case cases[] = {
      {"unknown role", "UPDATE sess_snapshot_detail SET role = 'moderator'", user("message 0")},
      {"null content", "UPDATE sess_snapshot_detail SET role = 'user', content = NULL", user("")},
      {"calls not json", "UPDATE sess_snapshot_detail SET content = 'x', tool_calls = '[{'", user("x")},
      {"calls then garbage",
       "UPDATE sess_snapshot_detail SET tool_calls = '[{\"id\":\"a\",\"name\":\"b\",\"arguments\":{}}] x'",
       user("x")},
      {"calls with trailing blank",
       "UPDATE sess_snapshot_detail SET tool_calls = '[{\"id\":\"a\",\"name\":\"b\",\"arguments\":{}}] '",
       x_with_call},
  };
  for (const auto& c : cases) {
    sqlite3_cli(path_, std::string(c.update) + ";");
    auto loaded = load_revision_messages(*db_, "odd", 0);
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
    EXPECT_EQ(*loaded, std::vector<OpenAiMessage>{c.expected}) << c.name;
  }
}

TEST_F(SnapshotRevisions, ClearedSessionsAreHiddenUntilSavedAgain) {
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("a", numbered_history(1))));
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("b", numbered_history(2))));
  sqlite3_cli(path_, "UPDATE sess_snapshot_meta SET clear_timestamp_ms = 5 WHERE session_id = 'a';");
  auto ids = [&] {
    std::vector<std::string> out;
    auto metas = list_snapshot_metas(*db_);
    EXPECT_TRUE(metas);
    for (const auto& m : *metas) out.push_back(m.session_id);
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
  auto hidden = load_snapshot_messages(*db_, "a");
  // A cleared session is a successful load with no value, not an error, so callers must check both
  // levels.
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->has_value());
  auto hidden_meta = load_snapshot_meta(*db_, "a");
  ASSERT_TRUE(hidden_meta);
  EXPECT_FALSE(hidden_meta->has_value());

  // Putting both rows at time 1 makes the order certain: saving "a" gives it the current time, so
  // it is listed before "b". The same save sets its clear timestamp back to NULL.
  sqlite3_cli(path_, "UPDATE sess_snapshot_meta SET updated_at_ms = 1;");
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("a", numbered_history(1))));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(
      sqlite3_cli(path_, "SELECT quote(clear_timestamp_ms) FROM sess_snapshot_meta WHERE session_id = 'a';"),
      "NULL\n");
}

// Rows this version reads only in part open as other messages than those stored; the first save of
// the opened history keeps them as they were, as an archived revision, instead of rewriting them.
TEST_F(SnapshotRevisions, ASaveAfterOpeningRowsReadInPartKeepsThoseRows) {
  struct Case {
    const char* name;
    const char* update;  // none: the rows read back as stored
  };
  const Case cases[] = {
      {"sound rows are appended to", nullptr},
      {"an unknown role", "UPDATE sess_snapshot_detail SET role = 'moderator' WHERE message_seq = 1"},
      {"tool calls in another form",
       "UPDATE sess_snapshot_detail SET tool_calls = '{\"calls\":[]}' WHERE message_seq = 1"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string id = "partly" + std::to_string(index++);
    auto stored = numbered_history(2);
    // Message 1 gets a real tool call, and both updates hit that row. In the sound case the call
    // must read back unchanged for the save to count as a plain append.
    stored[1].tool_calls = std::vector<llm::models::OpenAiToolCall>{{"c1", "read", nlohmann::json::object()}};
    ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of(id, stored))) << c.name;
    // Both updates end in a WHERE clause, so a further condition can be joined on; it keeps the
    // change away from the sessions of earlier cases.
    if (c.update != nullptr) sqlite3_cli(path_, std::string(c.update) + " AND session_id = '" + id + "';");
    // Names revision 0 rather than the current revision, so the same query finds the original rows
    // after the save has moved the session on to a new one.
    const std::string rows_query =
        "SELECT role, quote(tool_calls) FROM sess_snapshot_detail WHERE session_id = '" + id +
        "' AND revision_id = 0 ORDER BY message_seq;";
    const std::string rows = sqlite3_cli(path_, rows_query);

    auto opened = load_session_for_open(*db_, id);
    ASSERT_TRUE(opened && opened->snapshot) << c.name;
    auto next = opened->snapshot->messages;
    next.push_back(user("next"));
    // The history built on the opened messages is saved together with the revision that opening
    // reported. That value must carry the fact that rows were read in part, since the rows have
    // not changed between opening and saving.
    auto saved = store_snapshot_over(*db_, snapshot_of(id, next), opened->stored);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().chain();
    auto live = load_snapshot_messages(*db_, id);
    ASSERT_TRUE(live && *live) << c.name;
    EXPECT_EQ((*live)->messages, next) << c.name;
    if (c.update == nullptr) {
      EXPECT_EQ(saved->kept_batch, std::nullopt) << c.name;
      continue;
    }
    // Both damaged cases expect batch 1 although they share a database, so batches are numbered
    // for each session separately.
    EXPECT_EQ(saved->kept_batch, std::optional<std::int64_t>(1)) << c.name;
    EXPECT_EQ(sqlite3_cli(path_, rows_query), rows) << c.name;
  }
}

// A row that cannot be read fails the load (instead of looking like an empty history) and a save
// that needs those rows fails too, leaving the stored revision in place.
TEST_F(SnapshotRevisions, UnreadableRowsFailLoadsAndNeverLoseTheRevision) {
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("bad", numbered_history(3))));
  // A blob in the role column cannot be read as text, unlike an unknown role name, which is read
  // as user. Clearing the fingerprint forces the save below to read the stored rows; with a
  // matching digest it could append without looking at them.
  sqlite3_cli(path_,
              "UPDATE sess_snapshot_detail SET role = X'07' WHERE message_seq = 1;"
              "UPDATE sess_snapshot_meta SET current_revision_fingerprint = NULL;");
  const std::string before = sqlite3_cli(path_, kDetailRows);

  auto loaded = load_snapshot_messages(*db_, "bad");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "invalid column type Blob at index 0, name role");

  auto saved = store_snapshot_revision(*db_, snapshot_of("bad", numbered_history(4)));
  ASSERT_FALSE(saved);
  // The failed save must have ended its transaction, or the connection would hold its lock and
  // later saves on it could not begin.
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(sqlite3_cli(path_, kDetailRows), before);
  EXPECT_EQ(sqlite3_cli(path_,
                        "SELECT quote(current_revision_fingerprint), message_count FROM sess_snapshot_meta;"),
            "NULL|3\n");

  // SQLite keeps text it cannot convert even in an INTEGER column, so the value arrives as Text.
  // One unreadable row fails the whole listing instead of being left out.
  sqlite3_cli(path_, "UPDATE sess_snapshot_meta SET created_at_ms = 'soon';");
  auto listed = list_snapshot_metas(*db_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "invalid column type Text at index 2, name created_at_ms");
}

TEST_F(SnapshotRevisions, SavedSessionListingDropsTheCompactionFields) {
  // The listing opens the default database, which lives under this test's HOME.
  std::filesystem::remove(default_snapshot_db_location().path);
  auto db = get_snapshot_db();
  ASSERT_TRUE(db);
  auto snapshot = snapshot_of("listed", numbered_history(2));
  snapshot.title = "T";
  snapshot.version = 65535;
  ASSERT_TRUE(store_snapshot_revision(*db, snapshot));
  auto listed = list_saved_sessions();
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 1u);
  // Both times are filled from the listed creation time, so this checks that they are equal after
  // a first save and not what they are. Reading element 0 relies on the size check above.
  const SavedSessionSummary expected{"listed",
                                     65535,
                                     (*listed)[0].created_at_ms,
                                     (*listed)[0].created_at_ms,
                                     "build",
                                     "agent",
                                     std::nullopt,
                                     "T",
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     0,
                                     2};
  EXPECT_EQ((*listed)[0], expected);
}

std::vector<OpenAiMessage> joined(std::vector<OpenAiMessage> head, const std::vector<OpenAiMessage>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// `mine` is what this process saved before (none: it found no row), `theirs` what another writer
// stored since; the save of `ours` must lose neither.
TEST_F(SnapshotRevisions, ASaveOverARevisionItDidNotSeeKeepsThatRevision) {
  const auto two = numbered_history(2);
  const auto their_turn = joined(two, {user("their question"), msg(OpenAiRole::Assistant, "their answer")});
  const auto our_turn = joined(two, {user("our question"), msg(OpenAiRole::Assistant, "our answer")});
  struct Case {
    const char* name;
    std::optional<std::vector<OpenAiMessage>> mine;
    std::optional<std::vector<OpenAiMessage>> theirs;
    std::vector<OpenAiMessage> ours;
    bool kept;
  };
  // In the first case the stored revision is the one seen, so five messages may shrink to two in
  // place. In the third it is not the one seen, but its four messages begin our five, so appending
  // loses nothing. With no row seen, three stored messages are archived even when the new history
  // is empty, so an empty save cannot wipe them.
  const Case cases[] = {
      {"nobody else wrote: a shorter history rewrites in place", numbered_history(5), std::nullopt, two,
       false},
      {"another writer added a turn: it is kept", two, their_turn, our_turn, true},
      {"another writer's turn is a prefix of ours: appended", two, their_turn,
       joined(their_turn, {user("next")}), false},
      {"the process found no row: the stored history is kept",
       std::nullopt,
       numbered_history(3),
       {user("fresh")},
       true},
      {"the process found no row, an emptied history: kept", std::nullopt, numbered_history(3), {}, true},
      {"the process found no row and there is none: first save", std::nullopt, std::nullopt, two, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string id = "over" + std::to_string(index++);
    std::optional<StoredRevision> seen;
    if (c.mine) {
      ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of(id, *c.mine))) << c.name;
      // Read before the other writer's save, so that seen describes the file as this process left
      // it. Reading it later would make their revision look like one already known.
      auto read = read_stored_revision(*db_, id);
      ASSERT_TRUE(read && *read) << c.name;
      seen = *read;
    }
    if (c.theirs) {
      ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of(id, *c.theirs))) << c.name;
    }
    // Taken just before the save under test, as this is the history that must turn up in the
    // archive. It holds no value when the session has no row yet.
    auto before = load_snapshot_messages(*db_, id);
    ASSERT_TRUE(before) << c.name;

    auto saved = store_snapshot_over(*db_, snapshot_of(id, c.ours), seen);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().chain();
    auto stored = read_stored_revision(*db_, id);
    ASSERT_TRUE(stored && *stored) << c.name;
    // The revision handed back must equal what a fresh read finds, so a caller can use it as seen
    // for its next save without reading again.
    EXPECT_EQ(saved->stored, **stored) << c.name;
    auto live = load_snapshot_messages(*db_, id);
    ASSERT_TRUE(live && *live) << c.name;
    EXPECT_EQ((*live)->messages, c.ours) << c.name;
    auto history = list_compact_history(*db_, id);
    ASSERT_TRUE(history) << c.name;
    if (!c.kept) {
      EXPECT_EQ(saved->kept_batch, std::nullopt) << c.name;
      EXPECT_TRUE(history->empty()) << c.name;
      continue;
    }
    EXPECT_EQ(saved->kept_batch, std::optional<std::int64_t>(1)) << c.name;
    // Keeping the old rows moves the session from revision 0 to 1: the history entry names 0 as
    // its source and 1 as its target, and the new messages live under 1.
    EXPECT_EQ((*stored)->revision, 1) << c.name;
    ASSERT_EQ(history->size(), 1u) << c.name;
    const auto& kept = history->front();
    EXPECT_EQ(kept.compact_batch_id, 1) << c.name;
    EXPECT_EQ(kept.source_revision_id, 0) << c.name;
    EXPECT_EQ(kept.target_revision_id, 1) << c.name;
    auto archived = load_revision_messages(*db_, id, kept.source_revision_id);
    ASSERT_TRUE(archived && *before) << c.name;
    EXPECT_EQ(*archived, (*before)->messages) << c.name;
    EXPECT_EQ(kept.message_count, static_cast<std::int64_t>(archived->size())) << c.name;
    // Counts rows of the old revision that are still marked live or carry another batch's number.
    // One such row would mean the archive was marked in part.
    EXPECT_EQ(sqlite3_cli(path_,
                          "SELECT count(*) FROM sess_snapshot_detail WHERE session_id = '" + id +
                              "' AND revision_id = 0 AND (archived_at_ms IS NULL OR compact_batch_id <> 1);"),
              "0\n")
        << c.name;
  }
}

}  // namespace
}  // namespace libdrov::session::store
