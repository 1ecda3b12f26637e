#pragma once
// Building the configuration document at load: the defaults merged with the
// stored document, then the sanitising pass that repairs every value it
// knows and reports whether anything changed.
#include "utils/json.h"

#include <string>

namespace qm {

// A deep copy of `base` with `overlay` merged over it: objects on both sides
// merge recursively, anything else in `overlay` replaces the base value
// (lists whole). Keys unknown to `base` are kept.
[[nodiscard]] Json merge_config(const Json& base, const Json& overlay);

struct SanitizedConfig {
  Json document;
  bool changed = false;
};

// Applies every load rule in its fixed order. `stored` is the stored value
// as it was read (any JSON, null when there was none); some rules depend on
// what it contained.
[[nodiscard]] SanitizedConfig sanitize_config(Json merged, const Json& stored);

// The port of `listen_interfaces`: the digits after the last ":" when they
// form a number from 1024 to 65535, else 6881.
[[nodiscard]] int listen_port_from_interfaces(const Json& listen_interfaces);

// The save-path remapping: the value to store for a `save_path` (missing:
// pass null). Returns the default Downloads folder or the value unchanged.
[[nodiscard]] Json remap_save_path(const Json& save_path);

// "~" and $NAME / ${NAME} expanded; unknown variables stay as written.
[[nodiscard]] std::string expand_user_and_variables(const std::string& text);

}  // namespace qm
