#pragma once
// The window's stored geometry, `ui.window` = {x, y, width, height,
// maximized}: read at start (an older w/h form is still read) and written
// on every change of state.
#include "utils/json.h"

#include <QRect>

#include <optional>
#include <string>
#include <vector>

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
// The available areas of the screens, the primary one first.
[[nodiscard]] std::vector<QRect> screen_areas();

// Where the window opens. The rules take the screens' available areas
// (the primary one first) so that tests can give any layout.
struct WindowPlacement {
  QRect rect;
  bool from_saved = false;
  std::string log;  // a line for the log when the saved rectangle was ignored
};
// The saved rectangle when it overlaps some screen, moved onto the screen
// it overlaps most (a window whose title bar is off the screen could not be
// dragged back); otherwise `size` centred on the primary area.
[[nodiscard]] WindowPlacement place_window(const SavedWindow& saved, const std::vector<QRect>& areas, QSize size);
// `size` centred in `area`; a window bigger than the area starts at its
// top left corner instead of off the screen.
[[nodiscard]] QRect centred_in(const QRect& area, QSize size);
// `rect` moved so that it lies inside `area`; along a side where it is
// bigger than the area it starts at the area's start. The size is kept.
[[nodiscard]] QRect brought_inside(const QRect& rect, const QRect& area);

}  // namespace qm
