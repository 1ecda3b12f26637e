/*
 * Draws the speed strip: SpeedPane shows the current totals as text and feeds each tick's rates
 * into SpeedGraph. The graph keeps the last POINTS samples per direction and paints them as two
 * filled lines over a dotted grid. Each show_totals call adds exactly one sample, so the graph
 * moves one step per tick; the constructor's own call seeds one zero sample.
 */
#include "ui/speed/speed_pane.h"

#include "session/list/torrent_presentation.h"
#include "utils/format.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

SpeedGraph::SpeedGraph(QWidget* parent)
    : QWidget(parent), down_colour_(0x1E, 0x9E, 0x6A), up_colour_(0x6D, 0x4C, 0xFF), grid_colour_(0xD7, 0xDC, 0xEB) {
  // The graph's height is bounded, while its width follows the layout's stretch.
  setMinimumHeight(78);
  setMaximumHeight(92);
  // The paint covers only the grid and the paths, not the whole rect, so the background must be
  // painted beneath it.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void SpeedGraph::add_sample(double down_rate, double up_rate) {
  // Negative rates are clamped to zero so no line dips below the baseline; once POINTS samples are
  // held, each push drops the oldest, e.g. the 91st sample leaves 90.
  down_.push_back(std::max(0.0, down_rate));
  up_.push_back(std::max(0.0, up_rate));
  while (down_.size() > POINTS) down_.pop_front();
  while (up_.size() > POINTS) up_.pop_front();
  update();
}

void SpeedGraph::set_colours(const QColor& down, const QColor& up, const QColor& grid) {
  down_colour_ = down;
  up_colour_ = up;
  grid_colour_ = grid;
  update();
}

void SpeedGraph::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset keeps the 1.6 px lines and the grid clear of the widget's edges.
  const QRectF area = QRectF(rect()).adjusted(4, 6, -4, -6);
  QPen grid(grid_colour_);
  grid.setStyle(Qt::DotLine);
  painter.setPen(grid);
  // Four lines at 0, 1/3, 2/3 and full height; they mark fractions of the current peak, not fixed
  // rates.
  for (int i = 0; i <= 3; ++i) {
    const double y = area.top() + area.height() * i / 3.0;
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }
  // The scale has a floor of 1024 and otherwise follows the largest sample in either series, so
  // both share one scale; e.g. samples of 10 and 20 draw at about 1% and 2% of the height.
  double peak = 1024.0;
  for (double v : down_) peak = std::max(peak, v);
  for (double v : up_) peak = std::max(peak, v);
  const auto draw_series = [&](const std::deque<double>& series, const QColor& colour) {
    // A single sample cannot form a line, so a series needs two.
    if (series.size() < 2) return;
    // The step is fixed by POINTS, not by the samples held, so a short series is right-aligned:
    // with 10 samples x0 lies 9 steps left of the right edge, and the newest is always at the
    // right.
    const double step = area.width() / static_cast<double>(POINTS - 1);
    const double x0 = area.right() - step * static_cast<double>(series.size() - 1);
    QPainterPath line;
    for (std::size_t i = 0; i < series.size(); ++i) {
      const QPointF point(x0 + step * static_cast<double>(i), area.bottom() - area.height() * series[i] / peak);
      if (i == 0) {
        line.moveTo(point);
      } else {
        line.lineTo(point);
      }
    }
    // The fill follows the line and closes down to the baseline at both ends.
    QPainterPath fill = line;
    fill.lineTo(area.right(), area.bottom());
    fill.lineTo(x0, area.bottom());
    fill.closeSubpath();
    QColor translucent = colour;
    translucent.setAlpha(40);
    painter.fillPath(fill, translucent);
    painter.setPen(QPen(colour, 1.6));
    painter.drawPath(line);
  };
  // Upload is drawn first, so download paints over it where they overlap.
  draw_series(up_, up_colour_);
  draw_series(down_, down_colour_);
}

SpeedPane::SpeedPane(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("speedPane"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(14);
  auto* figures = new QVBoxLayout();
  figures->setSpacing(2);
  down_label_ = new QLabel(this);
  down_label_->setObjectName(QStringLiteral("speedDown"));
  up_label_ = new QLabel(this);
  up_label_->setObjectName(QStringLiteral("speedUp"));
  meta_label_ = new QLabel(this);
  meta_label_->setObjectName(QStringLiteral("speedMeta"));
  figures->addStretch(1);
  figures->addWidget(down_label_);
  figures->addWidget(up_label_);
  figures->addWidget(meta_label_);
  figures->addStretch(1);
  auto* holder = new QWidget(this);
  holder->setLayout(figures);
  // The fixed width keeps the graph from shifting as the rate texts change length.
  holder->setFixedWidth(190);
  layout->addWidget(holder);
  graph_ = new SpeedGraph(this);
  layout->addWidget(graph_, 1);
  // Seeds the labels before the first tick; this also adds a zero sample to the graph.
  show_totals(0, 0, "en", 0);
}

void SpeedPane::show_totals(double down_rate, double up_rate, const std::string& language, int torrents) {
  down_label_->setText(QStringLiteral("\u2193 ") + qs(format_rate(down_rate, language)));
  up_label_->setText(QStringLiteral("\u2191 ") + qs(format_rate(up_rate, language)));
  meta_label_->setText(qs(t_in(language, "speed_torrent_count", {{"count", std::to_string(torrents)}})));
  graph_->add_sample(down_rate, up_rate);
}

}  // namespace qm
