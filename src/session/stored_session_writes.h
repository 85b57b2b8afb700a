// Changing stored sessions from the front end: saving a whole session, deleting, clearing,
// compacting and restoring it. Every call checks the id (validate_session_id) before it touches
// anything and opens its own connection. When the session is live in this process the write
// holds it still: it fails with kSessionBusy while one of its requests or compactions runs, and
// otherwise runs with the session's agent locked, so no turn starts until it is done. Afterwards
// a deleted, cleared or restored session is dropped from the map (a later open loads what is
// stored), and a saved or compacted one takes the written messages as its history and remembers
// the revision written, so its next save continues from there. A session that was not live when
// the write began stays in the map if it opens meanwhile. Blocking; any thread that is not the
// one a turn of the session waits on.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "session/manager.h"
#include "session/store/snapshot.h"

namespace libdrov::session {

inline constexpr std::string_view kSessionBusy =
    "Session is busy: a request or compaction is running; try again when it ends";

// `snapshot` without messages; `messages_json` is the message list text ("Failed to parse
// messages: {}" when it is not one). The row's version and creation time stay once it exists.
base::Result<void> save_stored_session(SessionManager& sessions, store::SessionSnapshot snapshot,
                                       std::string_view messages_json);

// Both tables in one transaction; an id without rows succeeds.
base::Result<void> delete_stored_session(SessionManager& sessions, std::string_view session_id);

// The first clear time stays; an id without a row succeeds.
base::Result<void> clear_stored_session(SessionManager& sessions, std::string_view session_id);

// The current revision archived under the returned batch, `messages_json` the new revision.
base::Result<std::int64_t> compact_stored_session(SessionManager& sessions, std::string_view session_id,
                                                  std::string_view messages_json, std::int64_t tokens_before,
                                                  std::int64_t tokens_after);

// The source revision of `batch` made current, the replaced history kept as a batch of its own
// (store::restore_compact_batch); "compact batch not found".
base::Result<void> restore_stored_session(SessionManager& sessions, std::string_view session_id,
                                          std::int64_t batch);

}  // namespace libdrov::session
