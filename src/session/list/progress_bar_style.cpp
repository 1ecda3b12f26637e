/*
 * Maps each progress-bar state to a name and to one of two fixed colour sets chosen by dark mode,
 * and blends two colours. The missing state has no text colour in either mode. mix_rgb
 * interpolates channel by channel.
 */
#include "session/list/progress_bar_style.h"

#include <algorithm>
#include <cmath>

namespace qm {

std::string_view bar_state_name(BarState state) {
  switch (state) {
    case BarState::downloading: return "downloading";
    case BarState::paused: return "paused";
    case BarState::missing: return "missing";
    case BarState::checking: return "checking";
    case BarState::stopped: return "stopped";
    case BarState::seeding: return "seeding";
  }
  // Reached only for a value outside the enum, which falls back to the downloading name.
  return "downloading";
}

BarColors bar_colors(BarState state, bool dark) {
  switch (state) {
    case BarState::downloading:
      return dark ? BarColors{0x0B1120, 0x1D2536, 0xF8FBFF, 0x1B6A57} : BarColors{0xD3DBE8, 0xA6B2CC, 0x1F2937, 0x1B6A57};
    case BarState::paused:
      return dark ? BarColors{0x21190F, 0x8E6E2E, 0xFBE4A4, 0x3A2B10} : BarColors{0xEDE0BB, 0x7A4B00, 0x7A4B00, 0xFFF1CC};
    case BarState::missing:
      return dark ? BarColors{0x220F0F, 0x7A2E2E, std::nullopt, 0xB64444}
                  : BarColors{0xEBCACA, 0xB94747, std::nullopt, 0xB94747};
    case BarState::checking:
      return dark ? BarColors{0x111D2E, 0x4C6D96, 0xCFE6FF, 0x1B2A3D} : BarColors{0xD3E0F5, 0x0B3A7A, 0x0B3A7A, 0xDCEBFF};
    case BarState::stopped:
      return dark ? BarColors{0x1B273C, 0x7C879E, 0xE6E9F5, 0x2B2F3A} : BarColors{0xE2E8F3, 0x1F2937, 0x1F2937, 0xE5E7EB};
    case BarState::seeding:
      return dark ? BarColors{0x2A1E45, 0x6F59A5, 0xD8C9FF, 0x2A1E45} : BarColors{0xEFE7FF, 0x4B2FA8, 0x4B2FA8, 0xEFE7FF};
  }
  // A state outside the enum gets all-zero colours and no text colour.
  return {};
}

std::uint32_t mix_rgb(std::uint32_t a, std::uint32_t b, double t) {
  // A NaN or infinite t counts as 0, giving a; t below 0 or above 1 is clamped.
  t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
  std::uint32_t out = 0;
  // Channels are read at bits 16, 8 and 0, so any bits above 24 in the inputs are dropped.
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double ca = static_cast<double>((a >> shift) & 0xFFU);
    const double cb = static_cast<double>((b >> shift) & 0xFFU);
    const double value = std::nearbyint(ca + (cb - ca) * t);  // default rounding: half to even
    // Example: blue channels 0 and 255 at t 0.5 give 127.5, which rounds to the even 128.
    out |= static_cast<std::uint32_t>(std::clamp(value, 0.0, 255.0)) << shift;
  }
  return out;
}

}  // namespace qm
