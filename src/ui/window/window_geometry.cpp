/*
 * Reads and writes the window's saved geometry in the config and picks where the window opens. A
 * saved rectangle is kept only when all four numbers are present and at least 760×520.
 * place_window puts a saved rectangle on the screen area it overlaps most, pulled fully inside it,
 * and otherwise centres the default size on the first area. screen_areas lists the primary screen
 * first, so that first area is the primary one when there is one.
 */
#include "ui/window/window_geometry.h"

#include "utils/config_reading.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace qm {

SavedWindow read_saved_window(const Json& config) {
  SavedWindow saved;
  if (const Json* maximized = find_dotted(config, "ui.window.maximized")) {
    // The maximized flag is read even when no usable rectangle is stored.
    saved.maximized = strict_bool_or(*maximized, false);
  }
  const Json* window = find_dotted(config, "ui.window");
  if (window == nullptr || !window->is_object()) return saved;
  const auto number = [window](const char* key) -> std::optional<int> {
    const auto it = window->find(key);
    if (it == window->end() || !it->is_number()) return std::nullopt;
    // Numbers are truncated toward zero, so 100.9 becomes 100.
    return static_cast<int>(it->get<double>());
  };
  const auto x = number("x");
  const auto y = number("y");
  // Earlier builds stored the size as w/h; the next save writes width/height.
  const auto w = number("width") ? number("width") : number("w");
  const auto h = number("height") ? number("height") : number("h");
  // Any missing or non-numeric part, or a size under 760×520, leaves the rectangle unset so the
  // window is centred instead.
  if (x && y && w && h && *w >= 760 && *h >= 520) saved.rect = QRect(*x, *y, *w, *h);
  return saved;
}

void write_window_state(Json& config, const QRect& normal, bool maximized) {
  // A "ui" entry that is not an object is replaced, dropping whatever it held.
  if (!config.contains("ui") || !config["ui"].is_object()) config["ui"] = Json::object();
  Json window = Json::object();
  window["x"] = normal.x();
  window["y"] = normal.y();
  window["width"] = normal.width();
  window["height"] = normal.height();
  window["maximized"] = maximized;
  // The whole window object is replaced, so old w and h keys are not carried over.
  config["ui"]["window"] = std::move(window);
}

bool on_some_screen(const QRect& rect) {
  for (const QRect& area : screen_areas()) {
    // Any overlap at all counts, even one pixel.
    if (area.intersects(rect)) return true;
  }
  return false;
}

std::vector<QRect> screen_areas() {
  std::vector<QRect> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  // Available geometry leaves out areas such as panels and docks.
  if (primary != nullptr) areas.push_back(primary->availableGeometry());
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != primary) areas.push_back(screen->availableGeometry());
  }
  return areas;
}

namespace {

// The start of a window of `length` along an area from `low` of `span`:
// `wanted` moved inside when it fits, else the area's start (so the title
// bar and the left edge stay reachable).
int start_inside(int wanted, int length, int low, int span) {
  // Example: wanted 1900, length 800, area 0 to 1920 gives clamp(1900, 0, 1120) = 1120; a window
  // of 2000 gives 0.
  if (length >= span) return low;
  return std::clamp(wanted, low, low + span - length);
}

}  // namespace

QRect centred_in(const QRect& area, QSize size) {
  // With no valid area the window goes to the origin at the given size.
  if (!area.isValid()) return QRect(QPoint(0, 0), size);
  // Example: area 0,0 1920×1080 and size 1000×700 give 460,190.
  const int x = area.x() + (area.width() - size.width()) / 2;
  const int y = area.y() + (area.height() - size.height()) / 2;
  return brought_inside(QRect(QPoint(x, y), size), area);
}

QRect brought_inside(const QRect& rect, const QRect& area) {
  // An invalid area leaves the rectangle as it is.
  if (!area.isValid()) return rect;
  return QRect(start_inside(rect.x(), rect.width(), area.x(), area.width()),
               start_inside(rect.y(), rect.height(), area.y(), area.height()), rect.width(), rect.height());
}

WindowPlacement place_window(const SavedWindow& saved, const std::vector<QRect>& areas, QSize size) {
  WindowPlacement placement;
  if (saved.rect) {
    const QRect& r = *saved.rect;
    const QRect* best = nullptr;
    long long best_overlap = 0;
    for (const QRect& area : areas) {
      const QRect overlap = area.intersected(r);
      // 64-bit area so large multi-screen overlaps cannot overflow int; rectangles that only touch
      // give an empty overlap and count as 0.
      const long long amount = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
      // Strict comparison: on a tie the earlier area, the primary when present, is kept.
      if (amount > best_overlap) {
        best_overlap = amount;
        best = &area;
      }
    }
    if (best != nullptr) {
      placement.rect = brought_inside(r, *best);
      placement.from_saved = true;
      return placement;
    }
    // No area overlaps at all; the reason is returned in the log and the default placement below
    // is used.
    placement.log = "Window geometry from config is off-screen; ignoring saved position: x=" + std::to_string(r.x()) +
                    " y=" + std::to_string(r.y()) + " w=" + std::to_string(r.width()) +
                    " h=" + std::to_string(r.height());
  }
  placement.rect = centred_in(areas.empty() ? QRect() : areas.front(), size);
  return placement;
}

}  // namespace qm
