#pragma once
// The states of the Progress column's bar and their fixed colours. The bar
// keeps these colours in every theme preset; only the light/dark mode picks
// a column of the table.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

enum class BarState { downloading, paused, missing, checking, stopped, seeding };

[[nodiscard]] std::string_view bar_state_name(BarState state);

// Colours as 0xRRGGBB; `text` is empty where the bar has no own text colour.
struct BarColors {
  std::uint32_t background = 0;
  std::uint32_t border = 0;
  std::optional<std::uint32_t> text;
  std::uint32_t chunk = 0;
};

[[nodiscard]] BarColors bar_colors(BarState state, bool dark);

// Colour mixing of the theme: each channel a + (b - a) * t, t clamped to 0-1,
// rounded half to even.
[[nodiscard]] std::uint32_t mix_rgb(std::uint32_t a, std::uint32_t b, double t);

}  // namespace qm
