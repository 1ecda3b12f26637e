/*
 * Keeps two fixed colour palettes, a light and a dark one, keyed by role names, and turns a
 * palette into the main window's Qt style sheet. window_style_sheet builds the sheet text with
 * each colour written as "@role@", splices in font sizes and menu padding computed from clamped
 * inputs, and then fill swaps every placeholder for the palette's colour through palette_colour.
 * base_palette hands out a copy of one static palette, so a caller may change its copy before
 * building the sheet without touching the shared one. A role the palette lacks comes out magenta
 * rather than empty.
 */
#include "ui/window/window_style.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// Built once, on the first call, and shared by every later call. Callers that want to change
// colours work on the copy base_palette returns.
const Palette& light_palette() {
  static const Palette palette = {
      {"page1", "#F4F6FB"},      {"page2", "#FFFFFF"},     {"win", "#FFFFFF"},        {"panel", "#FFFFFF"},
      {"panel2", "#F3F5FC"},     {"line", "#D7DCEB"},      {"line2", "#D6DCEE"},      {"txt", "#1E2533"},
      {"muted", "#617089"},      {"accent", "#6D4CFF"},    {"menuBg", "#FFFFFF"},     {"menuLine", "#D7DCEB"},
      {"menuTxt", "#1E2533"},    {"menuHover", "#E4E5E9"}, {"menuPress", "#DCDDE2"},  {"menuActive", "#D8D9DE"},
      {"wrapBg", "#F3F5FC"},     {"wrapLine", "#D6DCEE"},  {"wrapTxt", "#2A3140"},    {"wrapHover", "#E8ECF7"},
      {"wrapHoverLine", "#C9D4F1"}, {"wrapSel", "#D8DCE3"}, {"wrapSelLine", "#C9CED8"}, {"wrapSelTxt", "#1F2937"},
      {"field", "#FFFFFF"},      {"fieldLine", "#D7DCEB"}, {"fieldTxt", "#1F2937"},   {"fieldPh", "#7B879E"},
      {"tblHead", "#EEF1FA"},    {"rowHover", "#F8FAFF"},  {"btn", "#6D4CFF"},        {"btnLine", "#7F66FF"},
      {"btnTxt", "#FFFFFF"},     {"btn2", "#EEF1FA"},      {"btn2Line", "#D7DCEB"},   {"btn2Txt", "#1F2937"},
      {"toggle", "#46557F"},     {"toggleText", "#F2F4FF"}, {"toggleKnob", "#F2F4FF"}, {"toggleOn", "#6D4CFF"},
      {"toggleOnLine", "#7F66FF"}, {"status", "#F7F9FF"},
  };
  return palette;
}

// Holds the same role names, in the same order, as the light palette, and every role the style
// sheet names is among them, so either palette fills the sheet without a fallback colour.
const Palette& dark_palette() {
  static const Palette palette = {
      {"page1", "#0B0F16"},      {"page2", "#101827"},     {"win", "#0F1420"},        {"panel", "#0F1420"},
      {"panel2", "#141B2A"},     {"line", "#1F2635"},      {"line2", "#2A3350"},      {"txt", "#E6E9F5"},
      {"muted", "#9AA5BF"},      {"accent", "#6D4CFF"},    {"menuBg", "#0F1420"},     {"menuLine", "#1F2635"},
      {"menuTxt", "#E6E9F5"},    {"menuHover", "#2A2C33"}, {"menuPress", "#31343D"},  {"menuActive", "#0B0B0D"},
      {"wrapBg", "#141B2A"},     {"wrapLine", "#2A3350"},  {"wrapTxt", "#CBD1E5"},    {"wrapHover", "#22304A"},
      {"wrapHoverLine", "#3B4B72"}, {"wrapSel", "#0B0B0D"}, {"wrapSelLine", "#2A2C33"}, {"wrapSelTxt", "#F2F4FF"},
      {"field", "#151B2B"},      {"fieldLine", "#242B3D"}, {"fieldTxt", "#E6E9F5"},   {"fieldPh", "#8FA0BF"},
      {"tblHead", "#151B2B"},    {"rowHover", "#111827"},  {"btn", "#6D4CFF"},        {"btnLine", "#5A43C8"},
      {"btnTxt", "#FFFFFF"},     {"btn2", "#273047"},      {"btn2Line", "#3A4461"},   {"btn2Txt", "#E6E9F5"},
      {"toggle", "#41507A"},     {"toggleText", "#F2F4FF"}, {"toggleKnob", "#F2F4FF"}, {"toggleOn", "#6D4CFF"},
      {"toggleOnLine", "#7C5CFF"}, {"status", "#0D1625"},
  };
  return palette;
}

// Replaces every "@role@" with the palette's colour.
std::string fill(std::string sheet, const Palette& palette) {
  // After the first pass `at` points just past the last inserted colour, so text already filled in
  // is never searched again.
  std::size_t at = 0;
  while ((at = sheet.find('@', at)) != std::string::npos) {
    const std::size_t end = sheet.find('@', at + 1);
    // An '@' with no closing partner ends the scan, and it and everything after it stay unchanged.
    if (end == std::string::npos) break;
    // Everything between the two '@' marks is taken as the role, e.g. "@menuHover@" gives
    // "menuHover".
    const std::string role = sheet.substr(at + 1, end - at - 1);
    // An unknown role gets "#FF00FF", so the declaration still carries a colour.
    const std::string colour = palette_colour(palette, role, "#FF00FF");
    // Replaces both '@' marks as well: for "@txt@" found at 20, end is 24, and those five
    // characters give way to the colour.
    sheet.replace(at, end - at + 1, colour);
    // Skips the colour just written, so the search resumes at the text that followed the
    // placeholder.
    at += colour.size();
  }
  return sheet;
}

}  // namespace

// Only the exact, case-sensitive text "dark" selects the dark palette. "Dark" or an empty theme
// gets the light one. The result is a copy of the static map.
Palette base_palette(std::string_view theme) { return theme == "dark" ? dark_palette() : light_palette(); }

std::string palette_colour(const Palette& palette, std::string_view role, std::string_view fallback) {
  // The map's std::less<> comparator lets find take the string_view directly, with no temporary
  // string.
  const auto it = palette.find(role);
  return it == palette.end() ? std::string(fallback) : it->second;
}

std::string window_style_sheet(const Palette& palette, double font_size_pt, int menu_scale_pct) {
  // Font sizes outside 7 to 20 pt are pulled to the nearest bound before anything is derived from
  // them.
  const double pt = std::clamp(font_size_pt, 7.0, 20.0);
  // The menu scale is held to 70 to 160 percent.
  const int scale = std::clamp(menu_scale_pct, 70, 160);
  // Vertical padding of a menu entry is 8 px scaled and rounded: 125 gives 10, 70 gives 6 (5.6
  // rounded) and 160 gives 13 (12.8 rounded).
  const int menu_pad = static_cast<int>(std::lround(8.0 * scale / 100.0));
  // The size is rounded to one decimal, then cut to four characters of std::to_string's
  // six-decimal form: 10.46 becomes 10.5, then "10.500000", then "10.5". A whole 9.0 gives "9.00".
  const std::string font = std::to_string(static_cast<int>(std::lround(pt * 10.0)) / 10.0).substr(0, 4);
  // The brand, title and guide sizes below are pt plus 3, 6 or 5, cut to four characters without
  // rounding, so 10.5 + 3 gives "13.5" and 12.75 + 6 gives "18.7". A few colours, such as the core
  // status strip, download speed and the white badge and checked-filter text, are written
  // literally and do not follow the palette.
  std::string sheet = R"(
QMainWindow, QWidget#centralRoot { background: @page1@; }
QWidget { color: @txt@; font-size: )" + font + R"(pt; }
QFrame#leftMenu { background: @menuBg@; border: none; border-right: 1px solid @menuLine@; }
QLabel#menuBrand { color: @txt@; font-weight: 700; font-size: )" + std::to_string(pt + 3.0).substr(0, 4) + R"(pt; padding: 4px 6px 10px 6px; }
QToolButton#menuEntry { background: transparent; color: @menuTxt@; border: none; border-radius: 8px;
  padding: )" + std::to_string(menu_pad) + R"(px 10px; text-align: left; }
QToolButton#menuEntry:hover { background: @menuHover@; }
QToolButton#menuEntry:pressed { background: @menuPress@; }
QToolButton#menuEntry:checked { background: @menuActive@; font-weight: 600; }
QToolButton#menuEntry:disabled { color: @muted@; }
QFrame#menuSeparator { background: @menuLine@; max-height: 1px; min-height: 1px; margin: 6px 8px; }
QLabel#menuBadge { background: @accent@; color: #FFFFFF; border-radius: 8px; padding: 0px 5px;
  font-size: 8pt; font-weight: 700; min-width: 8px; }
QFrame#openPanel { background: @panel@; border: 1px solid @line@; border-radius: 10px; }
QStackedWidget#pageStack, QWidget#activePage, QWidget#emptyPage { background: @page1@; }
QFrame#contentCard { background: @panel@; border: 1px solid @line@; border-radius: 12px; }
QLabel#pageTitle { font-size: )" + std::to_string(pt + 6.0).substr(0, 4) + R"(pt; font-weight: 700; color: @txt@; }
QLabel#pageHint, QLabel#guideHint { color: @muted@; }
QLabel#coreStatus { background: #FFF4E5; color: #8A4B00; border: 1px solid #F5C98B; border-radius: 8px; padding: 6px 10px; }
QFrame#noticeBanner { background: @panel2@; border: 1px solid @line2@; border-radius: 10px; }
QLabel#noticeText { color: @txt@; }
QFrame#missingBanner { background: @panel2@; border: 1px solid @line2@; border-radius: 10px; }
QFrame#magnetPrompt { background: @panel@; border: 1px solid @line2@; border-radius: 10px; }
QLabel#magnetPromptTitle { font-weight: 700; }
QLineEdit#magnetInput { padding: 7px 8px; }
QToolButton#magnetPaste { background: @btn2@; color: @btn2Txt@; border: 1px solid @btn2Line@; border-radius: 6px; padding: 2px 10px; }
QToolButton#magnetPaste:hover { background: @wrapHover@; border-color: @wrapHoverLine@; }
QFrame#guidePanel { background: @panel@; border: 1px dashed @line2@; border-radius: 14px; }
QLabel#guideTitle { font-size: )" + std::to_string(pt + 5.0).substr(0, 4) + R"(pt; font-weight: 700; }
QPushButton#primaryButton { background: @btn@; color: @btnTxt@; border: 1px solid @btnLine@; border-radius: 8px; padding: 8px 18px; font-weight: 600; }
QPushButton#primaryButton:hover { background: @btnLine@; }
QPushButton#secondaryButton { background: @btn2@; color: @btn2Txt@; border: 1px solid @btn2Line@; border-radius: 8px; padding: 8px 18px; }
QSplitter::handle { background: transparent; }
QWidget#statusFilterBar, QScrollArea#statusFilterStrip, QScrollArea#statusFilterStrip > QWidget > QWidget { background: transparent; }
QWidget#statusFilterBar QToolButton { background: @btn2@; color: @btn2Txt@; border: 1px solid @btn2Line@; border-radius: 14px;
  padding: 4px 12px; }
QWidget#statusFilterBar QToolButton:hover { background: @wrapHover@; border-color: @wrapHoverLine@; }
QWidget#statusFilterBar QToolButton:checked { background: @accent@; color: #FFFFFF; border-color: @btnLine@; font-weight: 600; }
QFrame#speedPane { background: @panel@; border: 1px solid @line@; border-radius: 12px; }
QLabel#speedDown { color: #1E9E6A; font-weight: 600; }
QLabel#speedUp { color: @accent@; font-weight: 600; }
QLabel#speedMeta { color: @muted@; }
QTableView { background: @panel@; alternate-background-color: @panel2@; border: 1px solid @line@; border-radius: 12px;
  gridline-color: transparent; selection-background-color: @wrapSel@; selection-color: @wrapSelTxt@; }
QHeaderView::section { background: @tblHead@; color: @muted@; border: none; border-bottom: 1px solid @line@;
  padding: 6px 8px; font-weight: 600; }
QLineEdit { background: @field@; color: @fieldTxt@; border: 1px solid @fieldLine@; border-radius: 8px; padding: 5px 8px; }
QLineEdit:focus { border: 1px solid @accent@; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: @line2@; border-radius: 4px; min-height: 24px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background: @line2@; border-radius: 4px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QMenu { background: @panel@; border: 1px solid @line@; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 6px; }
QMenu::item:selected { background: @wrapHover@; }
QMenu::item:disabled { color: @fieldPh@; }
)";
  // Placeholders are replaced in one pass over the finished text. Any role missing from a
  // caller-changed palette turns magenta there.
  return fill(std::move(sheet), palette);
}

}  // namespace qm
