#pragma once
// The strip under the torrent table: a small graph of the last 90 total
// download and upload rates and the current totals beside it.
#include <QFrame>

#include <deque>

class QLabel;

namespace qm {

class SpeedGraph final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::size_t POINTS = 90;
  explicit SpeedGraph(QWidget* parent = nullptr);
  void add_sample(double down_rate, double up_rate);
  void set_colours(const QColor& down, const QColor& up, const QColor& grid);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::deque<double> down_;
  std::deque<double> up_;
  QColor down_colour_;
  QColor up_colour_;
  QColor grid_colour_;
};

class SpeedPane final : public QFrame {
  Q_OBJECT

 public:
  explicit SpeedPane(QWidget* parent = nullptr);
  // Totals of one tick (bytes/s), the language for the texts and the number of torrents.
  void show_totals(double down_rate, double up_rate, const std::string& language, int torrents);
  [[nodiscard]] SpeedGraph* graph() const { return graph_; }

 private:
  SpeedGraph* graph_ = nullptr;
  QLabel* down_label_ = nullptr;
  QLabel* up_label_ = nullptr;
  QLabel* meta_label_ = nullptr;
};

}  // namespace qm
