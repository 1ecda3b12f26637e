#pragma once
// Making the state database ready before anything reads it: keep a valid
// app.db, else restore the newest valid backup, else migrate the JSON files
// of earlier versions, else create an empty database.

namespace qm {

// Restores the newest valid backup over app.db (no pre-restore backup);
// true when the database is valid afterwards.
bool recover_from_backup() noexcept;

// The start-up sequence; returns whether app.db is valid at the end. Never
// throws. A damaged app.db is kept as a "damaged_<time>.db.bad" copy in the
// backup folder before anything replaces it.
bool ensure_sqlite_state_ready() noexcept;

// The first step of load_config.
bool prepare_state_database();

}  // namespace qm
