/*
 * Runs the snapshot-file backup and the compaction that depends on it against real directories and
 * a real SQLite database. The lower tests fix the pieces one at a time: a session id becomes a
 * directory, a time becomes a file name, and a move reports a taken target so that the next second
 * can be tried. The compaction tests then check the combined order, file moved first and database
 * written second, and what remains when either step fails. State is shared through sessions_root()
 * and the default database, so the tests use distinct session ids. The id validation test needs
 * sessions_root() to be absent, so it cannot follow a test that creates directories there.
 */
#include "session/store/snapshot_backup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/store/compaction_archive.h"
#include "session/store/persist.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using namespace std::chrono;
using testing::numbered_history;
using testing::snapshot_of;

// Adds the time of day to a calendar date as plain durations, so an out-of-range part carries
// instead of failing: 60 seconds gives the start of the next minute.
sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// A file that cannot be opened yields an empty string, so a missing file and an empty one look
// alike here; tests that care about absence check exists() or list the directory.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Directory iteration order is unspecified, so the names are sorted to let callers compare whole
// listings. A missing directory throws.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SessionIdValidation, AcceptsOnlyShortPlainIds) {
  struct Case {
    std::string id;
    const char* failure;  // nullptr: valid
  };
  // The 128 and 129 character ids pin the length limit from both sides. The 129 dots break two
  // rules at once and must report the length, which fixes the order of the checks. The id with an
  // embedded NUL is built with an explicit length of 3; built from the bare literal it would end
  // at the NUL and become the valid id "a".
  const Case cases[] = {
      {"", "session_id is empty"},
      {std::string(128, 'a'), nullptr},
      {std::string(129, 'a'), "session_id too long"},
      {std::string(129, '.'), "session_id too long"},
      {"Ab-09_zZ", nullptr},
      {"a.b", "invalid session_id"},
      {"a/b", "invalid session_id"},
      {"..", "invalid session_id"},
      {"a b", "invalid session_id"},
      {"caf\xc3\xa9", "invalid session_id"},
      {std::string("a\0b", 3), "invalid session_id"},
  };
  for (const auto& c : cases) {
    auto dir = validate_session_id(c.id);
    if (c.failure == nullptr) {
      ASSERT_TRUE(dir) << c.id;
      EXPECT_EQ(*dir, sessions_root() / c.id);
    } else {
      ASSERT_FALSE(dir) << c.id;
      EXPECT_EQ(dir.error().message, c.failure) << c.id;
    }
  }
  // Validation works out a path without creating anything, so even accepted ids must leave the
  // root absent.
  EXPECT_FALSE(std::filesystem::exists(sessions_root()));
}

TEST(SnapshotBackup, NamesAreTheUtcSecond) {
  EXPECT_EQ(backup_file_name(utc(2025, 3, 14, 9, 30, 15)), "snapshot-20250314093015.json");
  // Fractions of a second are cut off, not rounded: 15.999 seconds still names second 15.
  EXPECT_EQ(backup_file_name(utc(2025, 3, 14, 9, 30, 15) + milliseconds(999)),
            "snapshot-20250314093015.json");
  EXPECT_EQ(backup_file_name(utc(1999, 12, 31, 23, 59, 59)), "snapshot-19991231235959.json");
}

// Each case fills the directory with taken names and expects the backup under the first free one;
// clock boundaries carry over.
TEST(SnapshotBackup, TakenNamesMoveTheBackupToTheNextSecond) {
  struct Case {
    const char* name;
    sys_seconds now;
    int taken;
    const char* expected;
  };
  // The k-th taken name is now plus k seconds, so the backup belongs at now plus `taken`. For
  // "minute carries", 58, 59 and 60 are taken and 58 + 3 = 61 seconds gives 09:31:01. For "last
  // attempt", offsets 0 to 98 are taken and offset 99, the hundredth name, gives 00:01:39.
  const Case cases[] = {
      {"free", utc(2025, 3, 14, 9, 30, 15), 0, "snapshot-20250314093015.json"},
      {"one taken", utc(2025, 3, 14, 9, 30, 15), 1, "snapshot-20250314093016.json"},
      {"minute carries", utc(2025, 3, 14, 9, 30, 58), 3, "snapshot-20250314093101.json"},
      {"year carries", utc(2024, 12, 31, 23, 59, 59), 1, "snapshot-20250101000000.json"},
      {"leap day", utc(2024, 2, 28, 23, 59, 59), 1, "snapshot-20240229000000.json"},
      {"last attempt", utc(2025, 1, 1, 0, 0, 0), 99, "snapshot-20250101000139.json"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto dir = std::filesystem::current_path() / ("backup-" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    // The case name is the content, so reading the backup later proves that this very file was
    // moved.
    std::ofstream(dir / "snapshot.json") << c.name;
    // Each temporary stream closes at the end of its statement, so the contents are on disk before
    // the backup runs.
    for (int k = 0; k < c.taken; ++k) std::ofstream(dir / backup_file_name(c.now + seconds(k))) << "older";
    auto backup = backup_snapshot_file(dir, c.now);
    ASSERT_TRUE(backup) << c.name << ": " << backup.error().message;
    // The result has two layers: the outer one says whether the backup worked, the inner one
    // whether there was a file to move.
    ASSERT_TRUE(*backup) << c.name;
    EXPECT_EQ(**backup, dir / c.expected) << c.name;
    EXPECT_EQ(read_file(**backup), c.name);
    EXPECT_FALSE(std::filesystem::exists(dir / "snapshot.json")) << c.name;
    // The first candidate name holds the backup itself when nothing was taken; otherwise it must
    // still hold the older content, showing that it was skipped and not overwritten.
    EXPECT_EQ(read_file(dir / backup_file_name(c.now)), c.taken == 0 ? c.name : "older") << c.name;
  }
}

TEST(SnapshotBackup, AllHundredNamesTakenFailsAndKeepsTheFile) {
  const auto dir = std::filesystem::current_path() / "full";
  std::filesystem::create_directories(dir);
  const auto now = utc(2025, 6, 1, 12, 0, 0);
  std::ofstream(dir / "snapshot.json") << "keep";
  // Occupies every name the search may try, from now up to 99 seconds later.
  for (int k = 0; k < kBackupNameAttempts; ++k) std::ofstream(dir / backup_file_name(now + seconds(k))) << k;
  auto backup = backup_snapshot_file(dir, now);
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().message, "failed to find available backup filename for snapshot.json");
  EXPECT_EQ(read_file(dir / "snapshot.json"), "keep");
  // The 100 taken names plus the untouched snapshot.json; a stray temporary or extra backup would
  // raise the count.
  EXPECT_EQ(names_in(dir).size(), 101u);
}

TEST(SnapshotBackup, MovesNeverReplaceAnExistingFile) {
  using Move = base::Result<bool> (*)(const std::filesystem::path&, const std::filesystem::path&);
  // Both functions must keep the same contract, so they share one signature and run through the
  // same checks.
  const std::pair<const char*, Move> ways[] = {{"exclusive rename", &move_without_replacing},
                                               {"link", &move_by_link}};
  for (const auto& [name, move] : ways) {
    const auto dir = std::filesystem::current_path() / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "from") << "new";
    std::ofstream(dir / "taken") << "old";
    // A taken target is an ordinary `false`, not an error, which lets a caller tell "try another
    // name" from a real failure. The source has to survive this call because the next move uses it
    // again.
    EXPECT_EQ(move(dir / "from", dir / "taken"), base::Result<bool>(false)) << name;
    EXPECT_EQ(read_file(dir / "taken"), "old") << name;
    EXPECT_EQ(move(dir / "from", dir / "free"), base::Result<bool>(true)) << name;
    // "from" must be gone: a link that left its source behind would show up as a third name.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"free", "taken"})) << name;
    EXPECT_EQ(read_file(dir / "free"), "new") << name;
    // A missing source is an error. The check is on the Result itself, so a successful `false`
    // would not satisfy it.
    EXPECT_FALSE(move(dir / "absent", dir / "other")) << name;
  }
}

TEST(CompactionWithBackup, MovesTheSnapshotFileThenStoresTheCompaction) {
  const auto now = utc(2025, 3, 14, 9, 30, 15);
  const auto dir = sessions_root() / "with-file";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "snapshot.json") << "{}";
  // Takes the name for second 15, so the backup is expected under second 16.
  std::ofstream(dir / "snapshot-20250314093015.json") << "taken";
  {
    // Both sessions need a stored history for the compaction to replace. The handle is released at
    // the end of the block, before the compaction, which is given no handle and has to obtain its
    // own.
    auto db = get_snapshot_db();
    ASSERT_TRUE(db);
    ASSERT_TRUE(store_snapshot_revision(*db, snapshot_of("with-file", numbered_history(6))));
    ASSERT_TRUE(store_snapshot_revision(*db, snapshot_of("no-file", numbered_history(6))));
  }
  auto with_file =
      archive_compaction_with_backup(snapshot_of("with-file", numbered_history(2, 50)), 800, 90, now);
  ASSERT_TRUE(with_file) << with_file.error().chain();
  EXPECT_EQ(*with_file, std::optional<std::string>((dir / "snapshot-20250314093016.json").string()));

  // Having no file to back up is not a failure: the compaction is still stored, the returned path
  // is empty, and no session directory is created as a side effect.
  auto no_file = archive_compaction_with_backup(snapshot_of("no-file", numbered_history(1, 70)), 10, 1, now);
  ASSERT_TRUE(no_file) << no_file.error().chain();
  EXPECT_EQ(*no_file, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sessions_root() / "no-file"));

  auto db = get_snapshot_db();
  ASSERT_TRUE(db);
  // Both sessions must end up alike in the database, whether or not a file was moved: the
  // compacted messages are the current ones and exactly one compaction is counted.
  for (const auto& [id, expected] :
       {std::pair{"with-file", numbered_history(2, 50)}, std::pair{"no-file", numbered_history(1, 70)}}) {
    auto loaded = load_snapshot_messages(*db, id);
    ASSERT_TRUE(loaded && *loaded) << id;
    EXPECT_EQ((*loaded)->messages, expected) << id;
    auto meta = load_snapshot_meta(*db, id);
    ASSERT_TRUE(meta && *meta);
    EXPECT_EQ((*meta)->compact_count, 1) << id;
  }
}

TEST(CompactionWithBackup, FailuresSayWhichStepFailed) {
  const auto now = utc(2025, 1, 1, 0, 0, 0);
  // A backup made before a failing database step stays where it was moved to.
  const auto dir = sessions_root() / "unsaved";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "snapshot.json") << "x";

  struct Case {
    const char* id;
    const char* message;
  };
  // The message prefix tells the two steps apart. The first two ids are rejected before any file
  // is touched; "unsaved" passes the backup but has had no history stored by this test, and fails
  // in the database step.
  const Case cases[] = {
      {"bad/id", "Failed to backup snapshot: invalid session_id"},
      {"", "Failed to backup snapshot: session_id is empty"},
      {"unsaved",
       "Failed to persist compacted session snapshot: failed to compact session snapshot in database"},
  };
  for (const auto& c : cases) {
    auto result = archive_compaction_with_backup(snapshot_of(c.id, numbered_history(1)), 1, 1, now);
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error().message, c.message) << c.id;
  }
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"snapshot-20250101000000.json"});
  // Without a snapshot there is nothing to compact, which counts as success with no backup path.
  EXPECT_EQ(archive_compaction_with_backup(std::nullopt, 1, 1, now),
            base::Result<std::optional<std::string>>());
}

// The live history is the compaction from the moment it is made. When storing it fails, the next
// save of that history keeps what was stored before as an archived revision: it is not deleted.
TEST(CompactionWithBackup, AFailedCompactionLeavesTheHistoryItReplacedToTheNextSave) {
  const auto now = utc(2025, 2, 1, 8, 0, 0);
  const auto path = default_snapshot_db_location().path;
  const auto full = sessions_root() / "names-taken";
  std::filesystem::create_directories(full);
  std::ofstream(full / "snapshot.json") << "{}";
  // With every candidate name occupied, the backup for this session fails although its id is
  // valid.
  for (int k = 0; k < kBackupNameAttempts; ++k) std::ofstream(full / backup_file_name(now + seconds(k))) << k;
  struct Case {
    const char* id;
    const char* failure;
  };
  // The three cases fail at different points: id check, name search and database write. What the
  // next save leaves behind must be the same for each. "dotted.id" also shows that the database
  // accepts an id the backup refuses.
  const Case cases[] = {
      {"dotted.id", "Failed to backup snapshot: invalid session_id"},
      {"names-taken",
       "Failed to backup snapshot: failed to find available backup filename for snapshot.json"},
      {"refused",
       "Failed to persist compacted session snapshot: failed to compact session snapshot in database"},
  };
  for (const auto& c : cases) {
    // One record per session, passed to the first save, the failed compaction and the next save,
    // so each call sees what the earlier ones left in it.
    SeenRevision seen;
    ASSERT_TRUE(persist_session_snapshot(snapshot_of(c.id, numbered_history(10)), seen)) << c.id;
    // The database refuses the compaction's history row, and only that.
    testing::sqlite3_cli(path,
                         "CREATE TRIGGER IF NOT EXISTS refuse_compaction BEFORE INSERT ON "
                         "sess_snapshot_compact_history WHEN NEW.session_id = 'refused' AND "
                         "NEW.before_tokens IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto compacted =
        archive_compaction_with_backup(snapshot_of(c.id, numbered_history(2, 50)), 900, 100, now, &seen);
    ASSERT_FALSE(compacted) << c.id;
    EXPECT_EQ(compacted.error().message, c.failure);

    // This save holds 3 messages where 10 are stored, so it replaces the history instead of
    // extending it, and the old rows have to be archived.
    ASSERT_TRUE(persist_session_snapshot(snapshot_of(c.id, numbered_history(3, 50)), seen)) << c.id;
    auto db = get_snapshot_db();
    ASSERT_TRUE(db);
    auto loaded = load_snapshot_messages(*db, c.id);
    ASSERT_TRUE(loaded && *loaded) << c.id;
    EXPECT_EQ((*loaded)->messages, numbered_history(3, 50)) << c.id;
    // Revision 0 must still hold all ten original messages. The inner query orders the rows before
    // they are joined into one line.
    EXPECT_EQ(testing::sqlite3_cli(path,
                                   "SELECT group_concat(content, ',') FROM (SELECT content FROM "
                                   "sess_snapshot_detail WHERE session_id = '" +
                                       std::string(c.id) + "' AND revision_id = 0 ORDER BY message_seq);"),
              "message 0,message 1,message 2,message 3,message 4,message 5,message 6,message 7,message 8,"
              "message 9\n")
        << c.id;
    // Exactly one entry: the failed compaction left none, and the save that followed added one for
    // the 10 messages of revision 0.
    auto history = list_compact_history(*db, c.id);
    ASSERT_TRUE(history && history->size() == 1) << c.id;
    EXPECT_EQ((*history)[0].source_revision_id, 0) << c.id;
    EXPECT_EQ((*history)[0].message_count, 10) << c.id;
  }
}

}  // namespace
}  // namespace libdrov::session::store
