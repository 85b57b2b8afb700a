// A compaction from the summariser to the snapshot database: the history summarised by a scripted
// model becomes revision 1 while revision 0 stays archived, and the compaction history lists it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "session/compaction/compact_history.h"
#include "session/store/compaction_archive.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"
#include "support/chat_fixtures.h"
#include "support/loopback_server.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session {
namespace {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;

TEST(CompactAndStore, ASummarisedHistoryBecomesTheNextRevision) {
  test::clear_proxy_environment();
  // The doubled braces make choices a JSON array with one object in it, the shape of a chat
  // completion. The summary sits as escaped JSON text inside the content string.
  const std::string reply =
      nlohmann::json{
          {"id", "r"},
          {"object", "chat.completion"},
          {"model", "gpt-4o"},
          {"choices",
           {{{"index", 0},
             {"message", {{"role", "assistant"}, {"content", "<summary>{\"goals\":[\"ship\"]}</summary>"}}},
             {"finish_reason", "stop"}}}},
          {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}
          .dump();
  // The handler holds reply by reference, so reply must be declared before the server and outlive
  // it.
  test::LoopbackServer server(test::each_request([&](const test::RecordedRequest&, test::Connection& c) {
    c.respond(200, {{"Content-Type", "application/json"}}, reply);
  }));

  std::vector<OpenAiMessage> history;
  // Six turns of 16000 filler characters each give an older part far above the 100 tokens kept
  // below, so there is something to summarise.
  for (int turn = 0; turn < 6; ++turn) {
    history.push_back(
        {OpenAiRole::User, "question " + std::to_string(turn) + std::string(16000, 'q'), {}, {}, {}});
    history.push_back({OpenAiRole::Assistant, "answer " + std::to_string(turn), {}, {}, {}});
  }
  const auto db_path = std::filesystem::current_path() / "compact.db";
  auto db = store::open_snapshot_db({.path = db_path});
  ASSERT_TRUE(db) << db.error().chain();
  // The full history must be stored before the compaction is archived: this write creates revision
  // 0, which the later checks read back as the source.
  ASSERT_TRUE(store::store_snapshot_revision(*db, store::testing::snapshot_of("s", history)));

  config::RuntimeProviderConfigPartial entry;
  entry.provider_id = "openai";
  entry.provider_protocol = "OpenAI";
  entry.model_name = "gpt-4o";
  entry.model_id = "gpt-4o";
  entry.base_url = server.url("/v1");
  entry.api_key = "sk-session";
  // This takes a copy, so the two limits changed below affect only this test.
  auto settings = config::embedded_app_config()->session_compaction;
  settings.sess_compress_keep_last_tokens = 100;
  settings.sess_compress_recent_min_turns = 1;
  const compaction::CompactionOutcome outcome =
      compaction::compact_history(history, {entry}, std::nullopt, "openai", "gpt-4o", settings, true);
  // Everything below archives the outcome, so the test stops here if nothing was compacted. The
  // message tells a request that was never sent from a summary that was turned down.
  ASSERT_TRUE(outcome.changed) << server.requests().size() << " requests; before " << outcome.before_tokens
                               << " after " << outcome.after_tokens;
  EXPECT_EQ(outcome.summary, (nlohmann::json{{"goals", {"ship"}}}));
  ASSERT_LT(outcome.messages.size(), history.size());

  // The metadata snapshot carries no messages, so what revision 1 holds can only come from
  // outcome.messages.
  const auto meta = store::testing::snapshot_of("s", {});
  auto batch = store::archive_compacted_messages(*db, &meta, "s", outcome.messages, outcome.before_tokens,
                                                 outcome.after_tokens);
  ASSERT_TRUE(batch) << batch.error().chain();
  EXPECT_EQ(*batch, 1);
  EXPECT_EQ(store::read_current_revision(*db, "s"), base::Result<std::int64_t>(1));
  // Archiving adds a revision and does not overwrite: revision 0 still returns all twelve
  // messages.
  EXPECT_EQ(store::load_revision_messages(*db, "s", 0), base::Result<std::vector<OpenAiMessage>>(history));
  EXPECT_EQ(store::load_revision_messages(*db, "s", 1),
            base::Result<std::vector<OpenAiMessage>>(outcome.messages));

  auto listed = store::list_compact_history(*db, "s");
  ASSERT_TRUE(listed) << listed.error().chain();
  // Storing revision 0 was no compaction, so only the step from 0 to 1 is listed.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].compact_batch_id, 1);
  EXPECT_EQ((*listed)[0].source_revision_id, 0);
  EXPECT_EQ((*listed)[0].target_revision_id, 1);
  // Plain SQL checks the stored row without going through the store's own readers. SQLite prints a
  // true comparison as 1, so "1|1|1" means revision 1, one compaction, and a token count equal to
  // before_tokens.
  EXPECT_EQ(store::testing::sqlite3_cli(
                db_path, "SELECT current_revision, compact_count, last_compact_before_tokens = " +
                             std::to_string(outcome.before_tokens) +
                             " FROM sess_snapshot_meta WHERE session_id = 's'"),
            "1|1|1\n");
}

}  // namespace
}  // namespace libdrov::session
