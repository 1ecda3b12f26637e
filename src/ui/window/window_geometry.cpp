#include "ui/window/window_geometry.h"

#include "utils/config_reading.h"

#include <QGuiApplication>
#include <QScreen>

namespace qm {

SavedWindow read_saved_window(const Json& config) {
  SavedWindow saved;
  if (const Json* maximized = find_dotted(config, "ui.window.maximized")) {
    saved.maximized = strict_bool_or(*maximized, false);
  }
  const Json* window = find_dotted(config, "ui.window");
  if (window == nullptr || !window->is_object()) return saved;
  const auto number = [window](const char* key) -> std::optional<int> {
    const auto it = window->find(key);
    if (it == window->end() || !it->is_number()) return std::nullopt;
    return static_cast<int>(it->get<double>());
  };
  const auto x = number("x");
  const auto y = number("y");
  // Earlier builds stored the size as w/h; the next save writes width/height.
  const auto w = number("width") ? number("width") : number("w");
  const auto h = number("height") ? number("height") : number("h");
  if (x && y && w && h && *w >= 760 && *h >= 520) saved.rect = QRect(*x, *y, *w, *h);
  return saved;
}

void write_window_state(Json& config, const QRect& normal, bool maximized) {
  if (!config.contains("ui") || !config["ui"].is_object()) config["ui"] = Json::object();
  Json window = Json::object();
  window["x"] = normal.x();
  window["y"] = normal.y();
  window["width"] = normal.width();
  window["height"] = normal.height();
  window["maximized"] = maximized;
  config["ui"]["window"] = std::move(window);
}

bool on_some_screen(const QRect& rect) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(rect)) return true;
  }
  return false;
}

}  // namespace qm
