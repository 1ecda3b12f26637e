#pragma once
// Making the state database ready before anything reads it.

namespace qm {

// Keeps a valid app.db; otherwise recovers or creates it. Never throws;
// returns whether the database is valid afterwards.
bool prepare_state_database();

}  // namespace qm
