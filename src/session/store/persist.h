// Saving the snapshot of a live session through its own connection. The caller builds the
// snapshot from the live session map and passes none when the session is no longer live: then
// nothing is written, so a closed or deleted session is never re-created or given default
// metadata. A history that another writer stored since this process last loaded or saved the
// session is kept as an archived revision, never overwritten. Blocking; calling thread.
#pragma once

#include <optional>

#include "base/error.h"
#include "session/store/seen_revision.h"
#include "session/store/snapshot.h"

namespace libdrov::session::store {

// Saves over what `seen` remembers and remembers what it stored. Failure "Failed to persist
// session snapshot: failed to get session snapshot db: {the opener's failure with the path}" or
// "...: failed to save session to database", SQLite's error attached as the cause.
base::Result<void> persist_session_snapshot(const SessionSnapshot& snapshot, SeenRevision& seen);
// The same for a snapshot that may be none: then nothing is written.
base::Result<void> persist_session_snapshot(const std::optional<SessionSnapshot>& live, SeenRevision& seen);

}  // namespace libdrov::session::store
