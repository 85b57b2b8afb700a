#include "session/store/persist.h"

#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"

namespace libdrov::session::store {

base::Result<void> persist_session_snapshot(const std::optional<SessionSnapshot>& live) {
  if (!live) return {};
  auto db = get_snapshot_db();
  if (!db)
    return base::fail("Failed to persist session snapshot: failed to get session snapshot db", db.error());
  if (auto stored = store_snapshot_revision(*db, *live); !stored) {
    return base::fail("Failed to persist session snapshot: failed to save session to database",
                      stored.error());
  }
  return {};
}

}  // namespace libdrov::session::store
