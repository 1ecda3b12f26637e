/*
 * Paints the progress and state cells of the torrent table directly with QPainter, reading the
 * model's custom roles and following a TableCellTheme set by the owner. ProgressBarDelegate draws
 * a rounded bar filled to the percent, in colours chosen by the bar state, with the percent
 * centred over it; with badges off it draws only a faint fill. StatusBadgeDelegate lets the style
 * draw the cell's background and selection. It then draws either plain centred text or a rounded
 * badge around the state text.
 */
#include "ui/list/table_delegates.h"

#include "session/list/progress_bar_style.h"
#include "session/list/torrent_presentation.h"
#include "ui/list/torrent_table_model.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace qm {

namespace {

// fromRgb ignores the alpha byte of a QRgb, so a 0xRRGGBB value becomes an opaque colour.
QColor rgb(std::uint32_t value) { return QColor::fromRgb(static_cast<QRgb>(value)); }
// The reverse masks off alpha, leaving the 0xRRGGBB form that mix_rgb takes.
std::uint32_t raw(const QColor& color) { return static_cast<std::uint32_t>(color.rgb()) & 0xFFFFFFU; }

// Lightness below 0.55 on the 0–1 scale counts as dark. This decides white versus dark text and
// whether a badge border is lightened or darkened.
bool is_dark_color(const QColor& color) { return color.lightnessF() < 0.55; }

}  // namespace

ProgressBarDelegate::ProgressBarDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const bool missing = index.data(TorrentTableModel::MissingRole).toBool();
  painter->save();
  // Selection fills with the highlight colour. Otherwise, a missing torrent gets a tinted
  // background, but only when badges are on.
  if (selected) {
    painter->fillRect(option.rect, option.palette.highlight());
  } else if (missing && theme_.badges) {
    painter->fillRect(option.rect, rgb(theme_.dark ? 0x3A1414 : 0xFFE6E6));
  }

  const int percent = std::clamp(index.data(TorrentTableModel::ProgressPercentRole).toInt(), 0, 100);
  const auto state = static_cast<BarState>(index.data(TorrentTableModel::BarStateRole).toInt());
  // The bar is the font height plus 6, at least 16, but leaves 4 px above and below. For example,
  // a 22 px row with 15 px text gives min(14, max(16, 21)) = 14.
  const int bar_height = std::min(option.rect.height() - 8, std::max(16, option.fontMetrics.height() + 6));
  QRectF bar(option.rect.adjusted(6, 0, -6, 0));
  bar.setTop(option.rect.center().y() - bar_height / 2.0 + 0.5);
  bar.setHeight(bar_height);
  // Corners are at most 7 px, and a bar 14 px high or less becomes a full pill.
  const qreal radius = std::min<qreal>(7.0, bar.height() / 2.0);
  painter->setRenderHint(QPainter::Antialiasing, true);

  QColor text_color = selected ? QColor(Qt::white) : theme_.text;
  if (theme_.badges) {
    const BarColors colors = bar_colors(state, theme_.dark);
    QColor background = rgb(colors.background);
    QColor border = rgb(colors.border);
    // Text uses the state's own colour when it has one, or else a fixed light or dark colour for
    // the theme.
    text_color = colors.text ? rgb(*colors.text) : (theme_.dark ? QColor(0xF8, 0xFB, 0xFF) : QColor(0x1F, 0x29, 0x37));
    if (selected) {
      border = theme_.accent;
      if (state == BarState::downloading) {
        // A selected downloading bar mixes accent and panel colours for its background, then picks
        // white or dark text against that mix.
        background = rgb(mix_rgb(raw(theme_.accent), raw(theme_.panel2), theme_.dark ? 0.72 : 0.6));
        text_color = is_dark_color(background) ? QColor(Qt::white) : QColor(0x1F, 0x29, 0x37);
      }
    }
    QPainterPath frame;
    frame.addRoundedRect(bar, radius, radius);
    painter->fillPath(frame, background);
    if (percent > 0) {
      // The fill sits 1 px inside the frame with a radius 1 smaller, and its width scales with the
      // percent. For example, a 100 px bar at 40% fills 39.2 px of its 98 px inner width.
      QRectF chunk = bar.adjusted(1, 1, -1, -1);
      chunk.setWidth(chunk.width() * percent / 100.0);
      QPainterPath chunk_path;
      chunk_path.addRoundedRect(chunk, std::max<qreal>(0.0, radius - 1), std::max<qreal>(0.0, radius - 1));
      painter->fillPath(chunk_path, rgb(colors.chunk));
    }
    // The border is drawn after the fill, so the fill cannot cover it.
    painter->setPen(QPen(border, 1.0));
    painter->drawPath(frame);
  } else if (percent > 0) {
    // A flat bar: no frame, a faint fill behind the figure.
    QColor chunk_color = rgb(bar_colors(state, theme_.dark).chunk);
    chunk_color.setAlpha(60);
    QRectF chunk = bar;
    chunk.setWidth(chunk.width() * percent / 100.0);
    painter->setPen(Qt::NoPen);
    painter->setBrush(chunk_color);
    painter->drawRoundedRect(chunk, radius, radius);
  }
  painter->setPen(text_color);
  painter->setFont(option.font);
  // Both modes centre the clamped percent on the bar.
  painter->drawText(bar, Qt::AlignCenter, QString::number(percent) + QLatin1Char('%'));
  painter->restore();
}

StatusBadgeDelegate::StatusBadgeDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void StatusBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // The item's own background and selection first, without its text.
  QStyleOptionViewItem cell(option);
  initStyleOption(&cell, index);
  cell.text.clear();
  // Uses the view's style when the option names a widget, or else the application style.
  const QStyle* style = cell.widget != nullptr ? cell.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
  const QString text = index.data(Qt::DisplayRole).toString();
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QColor foreground = index.data(TorrentTableModel::StateForegroundRole).value<QColor>();
  painter->save();
  painter->setFont(option.font);
  if (!theme_.badges) {
    // With badges off, a removed torrent keeps its state colour, other states use the theme text
    // colour, and selected cells use white.
    const bool removed =
        index.data(TorrentTableModel::CategoryRole).toInt() == static_cast<int>(StatusCategory::removed);
    painter->setPen(selected ? QColor(Qt::white) : (removed ? foreground : theme_.text));
    painter->drawText(option.rect, Qt::AlignCenter, text);
    painter->restore();
    return;
  }
  QColor fill = index.data(TorrentTableModel::StateBackgroundRole).value<QColor>();
  // The border comes from the opaque fill before alpha 208 is applied, so it stays solid while the
  // fill lets the row show through slightly.
  const QColor border = is_dark_color(fill) ? fill.lighter(130) : fill.darker(112);
  fill.setAlpha(208);
  const QFontMetrics metrics(option.font);
  const int height = std::min(option.rect.height() - 6, metrics.height() + 8);
  // The badge pads the text by 8 px vertically and 24 px horizontally but stays inside the cell.
  // For example, 50 px text in a 60 px column gives width min(52, 74) = 52.
  const int width = std::min(option.rect.width() - 8, metrics.horizontalAdvance(text) + 24);
  const QRectF badge(option.rect.center().x() - width / 2.0 + 0.5, option.rect.center().y() - height / 2.0 + 0.5,
                     width, height);
  const qreal radius = std::min<qreal>(11.0, height / 2.0);
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(border, 1.0));
  painter->setBrush(fill);
  painter->drawRoundedRect(badge, radius, radius);
  painter->setPen(foreground);
  // The text is elided to the badge width less 10 px, so a badge squeezed by a narrow column ends
  // in an ellipsis.
  painter->drawText(badge, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, width - 10));
  painter->restore();
}

}  // namespace qm
