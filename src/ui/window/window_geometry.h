#pragma once
// The window's stored geometry, `ui.window` = {x, y, width, height,
// maximized}: read at start (an older w/h form is still read) and written
// on every change of state.
#include "utils/json.h"

#include <QRect>

#include <optional>

namespace qm {

struct SavedWindow {
  std::optional<QRect> rect;  // only a rectangle of at least 760 x 520
  bool maximized = false;
};

[[nodiscard]] SavedWindow read_saved_window(const Json& config);
// `normal`: the window's normal geometry (also while maximised).
void write_window_state(Json& config, const QRect& normal, bool maximized);
// Whether the rectangle overlaps the available area of some screen.
[[nodiscard]] bool on_some_screen(const QRect& rect);

}  // namespace qm
