/*
 * Builds the bar above the torrent table: an exclusive row of checkable category buttons inside a
 * scroll area with its scroll bars turned off, plus a name search box. Button clicks, showing or
 * hiding the bar, and the debounced search text all feed one ListFilter. filter_changed is emitted
 * only when that filter actually changes. set_counts refreshes the count shown in each button
 * label. The strip's hidden scroll bar follows the table's proportionally, and the search box
 * appears only when the bar is shown and wide enough.
 */
#include "ui/list/status_filter_bar.h"

#include <QFontMetrics>

#include "utils/i18n.h"
#include "utils/text.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// Moves `to` by the same fraction of its range that `from` has travelled. For example, `from` at
// 50 of 200 (0.25) sets a `to` with maximum 80 to 20. A `from` with no range resets `to` to 0,
// which also avoids dividing by zero.
void follow_proportionally(const QScrollBar* from, QScrollBar* to) {
  if (from->maximum() <= 0) {
    to->setValue(0);
    return;
  }
  const double share = static_cast<double>(from->value()) / from->maximum();
  to->setValue(static_cast<int>(std::lround(share * to->maximum())));
}

}  // namespace

StatusFilterBar::StatusFilterBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("statusFilterBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(8);

  strip_ = new QScrollArea(this);
  strip_->setObjectName(QStringLiteral("statusFilterStrip"));
  // The strip shows no scroll bars of its own; link_horizontal_scroll moves its hidden one along
  // with the table's.
  strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setFrameShape(QFrame::NoFrame);
  strip_->setWidgetResizable(true);
  auto* content = new QWidget(strip_);
  auto* buttons_layout = new QHBoxLayout(content);
  buttons_layout->setContentsMargins(0, 0, 0, 0);
  buttons_layout->setSpacing(6);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  // Button ids are the indexes into ALL_STATUS_CATEGORIES, which the idClicked handler maps back
  // to a category key.
  for (std::size_t i = 0; i < STATUS_CATEGORY_COUNT; ++i) {
    auto* button = new QToolButton(content);
    button->setCheckable(true);
    button->setObjectName(QStringLiteral("statusFilter_") + qs(category_key(ALL_STATUS_CATEGORIES[i])));
    buttons_layout->addWidget(button);
    group_->addButton(button, static_cast<int>(i));
    buttons_[i] = button;
  }
  buttons_layout->addStretch(1);
  // Index 0 is the button that set_bar_shown checks together with the `all` category, so it starts
  // checked.
  buttons_[0]->setChecked(true);
  strip_->setWidget(content);
  layout->addWidget(strip_, 1);
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    _set_active_status_filter(category_key(ALL_STATUS_CATEGORIES[static_cast<std::size_t>(id)]));
  });

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("statusFilterSearch"));
  search_->setClearButtonEnabled(true);
  // Click-only focus means keyboard tabbing skips the search box.
  search_->setFocusPolicy(Qt::ClickFocus);
  layout->addWidget(search_);
  connect(search_, &QLineEdit::textChanged, this, &StatusFilterBar::_schedule_active_name_filter_update);

  name_timer_.setSingleShot(true);
  name_timer_.setInterval(NAME_FILTER_DELAY_MS);
  // The timer applies without force, so a query equal to the current one emits nothing.
  connect(&name_timer_, &QTimer::timeout, this, [this] { _apply_active_name_filter(false); });

  update_labels();
  update_search_box();
}

// Uses the category's numeric value as the index into buttons_, so that value must equal its
// position in ALL_STATUS_CATEGORIES.
QToolButton* StatusFilterBar::button(StatusCategory category) const {
  return buttons_[static_cast<std::size_t>(category)];
}

void StatusFilterBar::set_language(const std::string& language) {
  language_ = language;
  search_->setPlaceholderText(qs(t_in(language_, "filter_search_placeholder")));
  update_labels();
  update_search_box();
}

void StatusFilterBar::set_counts(const CategoryCounts& counts) {
  // The panel calls this every tick, so equal counts return early and skip relabelling.
  if (counts == counts_) return;
  counts_ = counts;
  update_labels();
}

void StatusFilterBar::update_labels() {
  for (std::size_t i = 0; i < STATUS_CATEGORY_COUNT; ++i) {
    const QString label =
        qs(category_label(ALL_STATUS_CATEGORIES[i], language_)) + QStringLiteral(" (%1)").arg(counts_[i]);
    QToolButton* button = buttons_[i];
    // Unchanged labels are skipped, so their size hints and minimum widths are not recomputed.
    if (button->text() == label) continue;
    button->setText(label);
    // The checked chip draws its text bold, which its size hint (taken with
    // the plain font) does not allow for: "(2000)" would lose its last digit.
    QFont bold = button->font();
    bold.setWeight(QFont::DemiBold);
    const int extra = QFontMetrics(bold).horizontalAdvance(label) - button->fontMetrics().horizontalAdvance(label);
    // For example, if a label is 60 px in the plain font and 64 px in demibold, the minimum
    // becomes the size hint plus 4. A negative difference adds nothing.
    button->setMinimumWidth(button->sizeHint().width() + std::max(extra, 0));
  }
}

void StatusFilterBar::_set_active_status_filter(std::string_view key) {
  const StatusCategory category = category_from_key(key).value_or(StatusCategory::all);
  // The button is checked even when the category is unchanged, so the checked button always
  // matches the filter after this call.
  buttons_[static_cast<std::size_t>(category)]->setChecked(true);
  if (category == filter_.category) return;
  filter_.category = category;
  emit filter_changed();
}

void StatusFilterBar::set_bar_shown(bool shown) {
  setVisible(shown);
  // Visibility is set on every call, but the filter and the signal react only to a real change.
  if (shown == filter_.bar_shown) return;
  filter_.bar_shown = shown;
  if (!shown) {
    filter_.category = StatusCategory::all;
    buttons_[0]->setChecked(true);
  }
  // The search box depends on bar_shown, so its visibility is recomputed.
  update_search_box();
  emit filter_changed();
}

void StatusFilterBar::_schedule_active_name_filter_update(const QString& /*text*/) { name_timer_.start(); }

void StatusFilterBar::_apply_active_name_filter(bool force) {
  // Stopping the timer lets a forced call replace a pending debounced one, so the same text is not
  // applied twice.
  name_timer_.stop();
  std::string query = fold_case(trim(u8(search_->text())));
  if (!force && query == filter_.query) return;
  filter_.query = std::move(query);
  emit filter_changed();
}

void StatusFilterBar::set_window_maximized(bool maximized) {
  maximized_ = maximized;
  update_search_box();
}

void StatusFilterBar::link_horizontal_scroll(QScrollBar* table_bar) {
  QScrollBar* strip_bar = strip_->horizontalScrollBar();
  const auto sync = [this](const QScrollBar* from, QScrollBar* to) {
    // Setting one bar's value emits valueChanged, which would sync back the other way; the flag
    // breaks that loop.
    if (syncing_scroll_) return;
    syncing_scroll_ = true;
    follow_proportionally(from, to);
    syncing_scroll_ = false;
  };
  // Both lambdas copy the two bars and the sync lambda. The flag is reached through its captured
  // this, and using this as context ends the connections when the bar is destroyed.
  connect(table_bar, &QScrollBar::valueChanged, this, [=] { sync(table_bar, strip_bar); });
  connect(strip_bar, &QScrollBar::valueChanged, this, [=] { sync(strip_bar, table_bar); });
}

void StatusFilterBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update_search_box();
}

void StatusFilterBar::update_search_box() {
  // Below 360 px while maximised, or 420 px otherwise, or whenever the bar is hidden, the box is
  // hidden and loses focus.
  const int needed = maximized_ ? 360 : 420;
  const bool fits = filter_.bar_shown && width() >= needed;
  if (!fits) {
    if (search_->hasFocus()) search_->clearFocus();
    search_->setVisible(false);
    return;
  }
  const int placeholder_width = search_->fontMetrics().horizontalAdvance(search_->placeholderText()) + 30;
  const int maximum = std::clamp(placeholder_width, 260, 520);
  // The box takes 38% of the bar's width, between 140 and a cap: the placeholder width plus 30,
  // held to 260–520. For example, a 1000 px bar with a 200 px placeholder gives cap clamp(230,
  // 260, 520) = 260, then box clamp(380, 140, 260) = 260.
  const int box_width = std::clamp(static_cast<int>(width() * 0.38), 140, std::max(140, maximum));
  search_->setFixedWidth(box_width);
  search_->setVisible(true);
}

}  // namespace qm
