// The snapshot store on histories of 1,000 and 10,000 messages: saving one appended message, a
// full rewrite (first message edited), and a load, beside a plain SQLite bulk insert of the same
// rows in one transaction. A save in a process that saved the session before hashes only the new
// tail, so an append should cost about the same at both sizes; the cold append (no earlier save
// in this process, as after a restart) still hashes the whole history once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/sqlite/database.h"
#include "llm/models/message.h"
#include "session/store/fingerprint.h"
#include "session/store/revision_cache.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"

namespace {

namespace store = libdrov::session::store;
using libdrov::llm::models::OpenAiMessage;
using libdrov::llm::models::OpenAiRole;

// Times saves, loads and fingerprints of made-up chat histories against real SQLite files. The
// save and load benchmarks open their own file in one shared temporary directory and store a
// starting history under the session id "s" before the clock starts, so the loop meets a session
// that already exists. Messages depend only on their index, so runs of the same size begin with
// equal data. Besides the directory, the benchmarks share the revision cache, which the cold
// append empties before each save.
std::filesystem::path bench_dir() {
  // A function-local static, so the directory is made on the first call and later calls get the
  // same path.
  static const std::filesystem::path dir = [] {
    // mkdtemp needs the six trailing X characters and overwrites them in place, which is why the
    // path is held in a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "snapshot-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Four messages make one turn: a question, an assistant message with a tool call, the tool's
// result, and a closing answer. The closing answer has the same text in each turn, while the other
// kinds carry the index somewhere.
OpenAiMessage message_at(int i) {
  OpenAiMessage m;
  switch (i % 4) {
    case 0:
      m.role = OpenAiRole::User;
      m.content = "Please look at file number " + std::to_string(i) + " and tell me what the function does.";
      break;
    case 1:
      m.role = OpenAiRole::Assistant;
      m.content = "Reading it now.";
      m.tool_calls = std::vector<libdrov::llm::models::OpenAiToolCall>{
          {"call_" + std::to_string(i), "read_file", {{"path", "src/file_" + std::to_string(i) + ".cpp"}}}};
      break;
    case 2:
      m.role = OpenAiRole::Tool;
      m.content = std::string(400, 'x') + std::to_string(i);
      // The result names the call made one message earlier: message 6 answers call_5, which
      // message 5 made.
      m.tool_call_id = "call_" + std::to_string(i - 1);
      break;
    default:
      m.role = OpenAiRole::Assistant;
      m.content = "The function parses its input and returns the first failure it finds, if any.";
      break;
  }
  return m;
}

std::vector<OpenAiMessage> history_of(int n) {
  std::vector<OpenAiMessage> out;
  // The spare room lets the append benchmarks push up to 4,096 messages before the vector must
  // reallocate, which would otherwise fall inside a timed save. Moving the vector into the
  // snapshot keeps this capacity.
  out.reserve(static_cast<std::size_t>(n) + 4096);
  for (int i = 0; i < n; ++i) out.push_back(message_at(i));
  return out;
}

// Takes the messages by value so that a caller's temporary history is moved in, not copied.
store::SessionSnapshot snapshot_of(const std::string& id, std::vector<OpenAiMessage> messages) {
  store::SessionSnapshot s;
  s.session_id = id;
  s.agent_mode = "build";
  s.approval_mode = "agent";
  s.messages = std::move(messages);
  return s;
}

libdrov::base::sqlite::Database open_fresh(const std::string& name) {
  const auto path = bench_dir() / (name + ".db");
  // The library runs a benchmark function again for each size and may do so while it settles the
  // iteration count, so a file of this name can already exist. SQLite's -wal and -shm companions
  // go with it, since a stale log must not sit beside a new database. Removing a missing file is
  // not an error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto db = store::open_snapshot_db({.path = path});
  if (!db) std::abort();
  return std::move(*db);
}

void BM_SnapshotAppendOne(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto db = open_fresh("append");
  auto snapshot = snapshot_of("s", history_of(n));
  // This untimed save puts the starting history in place, so the first timed save already is an
  // append of one message.
  if (!store::store_snapshot_revision(db, snapshot)) std::abort();
  // Numbering goes on where the history ended, which keeps the turn pattern intact. The history
  // grows as the loop runs: after k iterations it holds n + k messages.
  int next = n;
  for (auto _ : state) {
    snapshot.messages.push_back(message_at(next++));
    if (!store::store_snapshot_revision(db, snapshot)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SnapshotAppendOneCold(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto db = open_fresh("append-cold");
  auto snapshot = snapshot_of("s", history_of(n));
  if (!store::store_snapshot_revision(db, snapshot)) std::abort();
  int next = n;
  for (auto _ : state) {
    // The clock stops while the cache is emptied and the message is built, so only the save is
    // measured. The warm append above does time the building of its message.
    state.PauseTiming();
    store::clear_revision_cache();
    snapshot.messages.push_back(message_at(next++));
    state.ResumeTiming();
    if (!store::store_snapshot_revision(db, snapshot)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Saves the same snapshot again and again, which gives the cost of a save with nothing new in it.
// No item count is set, as no message is added.
void BM_SnapshotUnchanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto db = open_fresh("unchanged");
  const auto snapshot = snapshot_of("s", history_of(n));
  if (!store::store_snapshot_revision(db, snapshot)) std::abort();
  for (auto _ : state) {
    if (!store::store_snapshot_revision(db, snapshot)) state.SkipWithError("save failed");
  }
}

void BM_SnapshotRewrite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto db = open_fresh("rewrite");
  auto snapshot = snapshot_of("s", history_of(n));
  if (!store::store_snapshot_revision(db, snapshot)) std::abort();
  int edit = 0;
  for (auto _ : state) {
    // The counter gives each iteration a text that differs from the one last saved. With a fixed
    // text, the saves after the first would be unchanged ones.
    snapshot.messages.front().content = "edited " + std::to_string(edit++);
    if (!store::store_snapshot_revision(db, snapshot)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SnapshotLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto db = open_fresh("load");
  if (!store::store_snapshot_revision(db, snapshot_of("s", history_of(n)))) std::abort();
  for (auto _ : state) {
    auto loaded = store::load_snapshot_messages(db, "s");
    // The order matters, as each test makes the next dereference valid: first the call's own
    // result, then whether a session was found, then the number of messages.
    if (!loaded || !*loaded || (*loaded)->messages.size() != static_cast<std::size_t>(n)) {
      state.SkipWithError("load failed");
    }
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Needs no database, so it shows the hashing cost alone, to be read beside the save times.
void BM_SnapshotFingerprint(benchmark::State& state) {
  const auto history = history_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(store::revision_fingerprint(history));
}

// The baseline: the same rows, bound the same way, in one transaction of a plain table with the
// detail table's columns and no indexes or foreign key.
void BM_PlainSqliteBulkInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto history = history_of(n);
  const auto path = bench_dir() / "plain.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto db = libdrov::base::sqlite::Database::open(path);
  if (!db ||
      !db->execute("CREATE TABLE rows (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL,"
                   " message_seq INTEGER NOT NULL, role TEXT NOT NULL, content TEXT, tool_calls TEXT,"
                   " tool_call_id TEXT, revision_id INTEGER NOT NULL, created_at_ms INTEGER NOT NULL)")) {
    std::abort();
  }
  for (auto _ : state) {
    auto done = libdrov::base::sqlite::with_transaction(*db, [&]() -> libdrov::base::Result<void> {
      // Emptying the table keeps it at n rows however often the loop runs. From the second
      // iteration on, the timed work therefore includes deleting the previous n rows.
      if (auto cleared = db->execute("DELETE FROM rows"); !cleared) return cleared;
      // Prepared once per transaction and reused for all n rows, so the SQL is parsed once and not
      // for each row.
      auto insert = db->prepare(
          "INSERT INTO rows (session_id, message_seq, role, content, tool_calls, tool_call_id, revision_id,"
          " created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      if (!insert) return std::unexpected(insert.error());
      for (int i = 0; i < n; ++i) {
        const auto& m = history[static_cast<std::size_t>(i)];
        // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset
        // keeps the old values, so all eight parameters are bound again for each row.
        insert->reset();
        (void)insert->bind(1, std::string_view("s"));
        (void)insert->bind(2, std::int64_t{i});
        (void)insert->bind(3, libdrov::llm::models::role_name(m.role));
        (void)insert->bind(4, std::string_view(m.content));
        (void)insert->bind(5, store::tool_calls_json(m));
        (void)insert->bind(6, m.tool_call_id);
        (void)insert->bind(7, std::int64_t{0});
        (void)insert->bind(8, std::int64_t{1});
        // The first failing row ends the transaction body, and its error comes out through done
        // below.
        if (auto ok = insert->run(); !ok) return ok;
      }
      return {};
    });
    if (!done) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SnapshotAppendOne)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotAppendOneCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotRewrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotFingerprint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// Runs at the same two sizes and counts n items per iteration, as the rewrite does, so their item
// rates can be compared directly.
BENCHMARK(BM_PlainSqliteBulkInsert)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
