#include "utils/state_startup.h"

#include "utils/state_db.h"

#include <filesystem>

namespace qm {

bool prepare_state_database() {
  if (is_database_valid()) return true;
  try {
    initialize_database();
  } catch (...) {
    try {
      std::error_code ec;
      std::filesystem::remove(default_database_path(), ec);
      remove_sidecar_files();
      initialize_database();
    } catch (...) {
    }
  }
  return is_database_valid();
}

}  // namespace qm
