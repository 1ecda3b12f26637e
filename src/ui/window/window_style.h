#pragma once
// The base palettes of the light and dark themes and the window's style
// sheet made from them.
#include <map>
#include <string>
#include <string_view>

namespace qm {

using Palette = std::map<std::string, std::string, std::less<>>;

// "dark" is the dark mode; anything else the light one.
[[nodiscard]] Palette base_palette(std::string_view theme);
// The colour of `role`, or `fallback` when the palette lacks it.
[[nodiscard]] std::string palette_colour(const Palette& palette, std::string_view role,
                                         std::string_view fallback = "#000000");
// The style sheet of the main window: left menu, pages, banners, status
// line, filter bar, table, speed pane and the empty guide.
[[nodiscard]] std::string window_style_sheet(const Palette& palette, double font_size_pt, int menu_scale_pct);

}  // namespace qm
