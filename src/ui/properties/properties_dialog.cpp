/*
 * Shows one torrent's properties in a tabbed dialog: general facts, peers, an editable tracker
 * list with a DHT switch, tracker data, a piece map and files. The constructor builds every tab
 * and fills the tracker editor once from the first payload. After that, a live timer keeps pulling
 * payloads from the PropertiesSource, and show_payload pushes them into the keyed row models and
 * the piece map. Optional hooks supply a clock, a tracker refresh and its cooldown. Accept checks
 * the edited tracker list with the source, applies it, and closes only once the trackers were
 * applied.
 */
#include "ui/properties/properties_dialog.h"

#include "utils/i18n.h"
#include "utils/text.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace qm {

namespace {

// Seconds during which empty peer fetches keep the last non-empty peer list before it is cleared.
constexpr double KEEP_PEERS_SEC = 45.0;
// Minimum seconds between automatic tracker refreshes while the tracker data tab is open.
constexpr double AUTO_REFRESH_SEC = 20.0;

// Draws a row in bold when its model says so (a tracker group's parent row).
class BoldRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(KeyedRowsModel::BoldRole).toBool()) option->font.setBold(true);
  }
};

}  // namespace

PieceMapView::PieceMapView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pieceMap"));
  setMinimumHeight(120);
}

void PieceMapView::set_cells(std::vector<PieceCell> cells) {
  // An identical cell list skips the repaint.
  if (cells == cells_) return;
  cells_ = std::move(cells);
  update();
}

QSize PieceMapView::sizeHint() const { return {900, 420}; }

void PieceMapView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  if (cells_.empty()) return;
  // Squares as large as fit: columns from the width, rows from the count.
  const int count = static_cast<int>(cells_.size());
  // Starts at 40 px and shrinks until every row fits the height, stopping at 3 px even if rows
  // still overflow. For 500 cells in 900x420: side 27 gives 33 columns and 16 rows, 432 px, which
  // is too tall; side 26 gives 34 columns and 15 rows, 390 px, so squares are 26 px.
  int side = 40;
  while (side > 3) {
    const int cols = std::max(1, width() / side);
    if (((count + cols - 1) / cols) * side <= height()) break;
    --side;
  }
  const int cols = std::max(1, width() / side);
  const QColor have = palette().highlight().color();
  for (int i = 0; i < count; ++i) {
    const PieceCell& c = cells_[static_cast<std::size_t>(i)];
    // Each square is drawn one pixel smaller than its cell, which leaves a gap between cells.
    const QRect square((i % cols) * side, (i / cols) * side, side - 1, side - 1);
    QColor color;
    // A fully held run takes the palette's highlight colour.
    if (c.have >= 1.0) {
      color = have;
    } else if (c.availability <= 0 && c.have <= 0.0) {
      // A run that is not held at all and has no peer holding it gets a fixed colour of its own.
      color = QColor(0xd9, 0x53, 0x4f);
    } else {
      // Lighter with fewer peers holding the run, part-held runs in between.
      const int shade = std::clamp(235 - c.availability * 25, 150, 235);
      color = QColor(shade, shade, std::min(255, shade + 15));
      // A part-held run blends linearly toward the highlight by its held fraction; have 0.25 keeps
      // three quarters of the grey.
      if (c.have > 0.0) color = QColor::fromRgbF(
          static_cast<float>(color.redF() * (1 - c.have) + have.redF() * c.have),
          static_cast<float>(color.greenF() * (1 - c.have) + have.greenF() * c.have),
          static_cast<float>(color.blueF() * (1 - c.have) + have.blueF() * c.have));
    }
    painter.fillRect(square, color);
  }
}

TorrentPropertiesDialog::TorrentPropertiesDialog(PropertiesSource& source, std::string info_hash, std::string title,
                                                 SessionPersistence* session, Hooks hooks, QWidget* parent)
    : QDialog(parent),
      source_(source),
      info_hash_(std::move(info_hash)),
      session_(session),
      hooks_(std::move(hooks)),
      language_(source.language()) {
  setObjectName(QStringLiteral("torrentPropertiesDialog"));
  // Without a torrent title, only the translated "Properties" text is used.
  setWindowTitle(qs(title.empty() ? t("ctx_properties") : title + " - " + t("ctx_properties")));
  setWindowModality(Qt::WindowModal);
  QSize size(980, 660);
  // The default 980x660 is shrunk to the primary screen's available area when a screen is known.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableSize());
  resize(size);

  tabs_ = new QTabWidget;
  tabs_->setObjectName(QStringLiteral("propertiesTabs"));
  tabs_->addTab(build_general(), qs(t("tab_general")));
  peers_tab_ = build_peers();
  tabs_->addTab(peers_tab_, qs(t("tab_peers")));
  tabs_->addTab(build_trackers(), qs(t("tab_trackers")));
  tracker_data_tab_ = build_tracker_data();
  tabs_->addTab(tracker_data_tab_, qs(t("tab_trackers_data")));
  tabs_->addTab(build_pieces(), qs(t("tab_pieces")));
  tabs_->addTab(build_files(), qs(t("tab_files")));

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(tabs_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Ok)->setText(qs(t("dialog_ok")));
  buttons->button(QDialogButtonBox::Cancel)->setText(qs(t("dialog_cancel")));
  if (hooks_.refresh_trackers) {
    refresh_button_ = buttons->addButton(qs(t("ctx_refresh_torrents")), QDialogButtonBox::ActionRole);
    refresh_button_->setObjectName(QStringLiteral("refreshTrackersButton"));
    connect(refresh_button_, &QPushButton::clicked, this, [this] {
      hooks_.refresh_trackers();
      update_refresh_button();
    });
  }
  connect(buttons, &QDialogButtonBox::accepted, this, &TorrentPropertiesDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TorrentPropertiesDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll, 1);
  layout->addWidget(buttons);

  // The editor and DHT box are filled only here. Later live payloads never touch them, so user
  // edits survive refreshes. Each URL is also recorded lower-cased as stable in the tracker state.
  const PropertiesPayload first = source_.payload(info_hash_, now(), true);
  QStringList lines;
  for (const std::string& url : editor_urls(first.trackers)) {
    lines << qs(url);
    tracker_state_.stable.insert(to_lower_ascii(url));
  }
  editor_->setPlainText(lines.join(QLatin1Char('\n')));
  dht_->setChecked(first.dht);
  show_payload(first);

  connect(tabs_, &QTabWidget::currentChanged, this, &TorrentPropertiesDialog::on_tab_changed);
  live_timer_ = new QTimer(this);
  // The interval never drops below one second, whatever LIVE_INTERVAL_MS holds.
  live_timer_->setInterval(std::max(1000, LIVE_INTERVAL_MS));
  connect(live_timer_, &QTimer::timeout, this, [this] {
    // A hidden dialog skips live fetches.
    if (isVisible()) refresh_live();
  });
  live_timer_->start();
  button_timer_ = new QTimer(this);
  button_timer_->setInterval(500);
  connect(button_timer_, &QTimer::timeout, this, &TorrentPropertiesDialog::update_refresh_button);
  button_timer_->start();
  // Both timers stop once the dialog is finished, whether accepted or rejected.
  connect(this, &QDialog::finished, this, [this] {
    live_timer_->stop();
    button_timer_->stop();
  });
  update_refresh_button();
}

TorrentPropertiesDialog::~TorrentPropertiesDialog() = default;

std::string TorrentPropertiesDialog::t(std::string_view key) const { return t_in(language_, key); }

double TorrentPropertiesDialog::now() const {
  // A hook clock replaces the steady clock; otherwise the time is the steady clock's seconds as a
  // double.
  if (hooks_.now) return hooks_.now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QTableView* TorrentPropertiesDialog::make_table(KeyedRowsModel* model) {
  auto* view = new QTableView;
  view->setModel(model);
  // The delegate is parented to the view and is deleted with it.
  view->setItemDelegate(new BoldRowDelegate(view));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->setVisible(false);
  view->verticalHeader()->setDefaultSectionSize(22);
  view->horizontalHeader()->setStretchLastSection(true);
  view->horizontalHeader()->setHighlightSections(false);
  view->setWordWrap(false);
  return view;
}

QWidget* TorrentPropertiesDialog::build_general() {
  general_model_ = new KeyedRowsModel(general_headers(language_), this);
  general_view_ = make_table(general_model_);
  general_view_->setObjectName(QStringLiteral("generalTable"));
  general_view_->setColumnWidth(0, 220);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(general_view_);
  return page;
}

QWidget* TorrentPropertiesDialog::build_peers() {
  peers_model_ = new KeyedRowsModel(peer_headers(language_), this);
  for (int c : {PEER_COL_KIND, PEER_COL_PROGRESS, PEER_COL_DOWN, PEER_COL_UP, PEER_COL_REQUESTS, PEER_COL_FLAGS})
    peers_model_->set_alignment(c, Qt::AlignCenter);
  peers_view_ = make_table(peers_model_);
  peers_view_->setObjectName(QStringLiteral("peersTable"));
  // The client column takes what the others leave, so every column fits.
  peers_view_->horizontalHeader()->setStretchLastSection(false);
  // Every column starts at 92 px, then the IP and flags columns get their own widths.
  for (int c = 0; c < PEER_COLUMNS; ++c) peers_view_->setColumnWidth(c, 92);
  peers_view_->setColumnWidth(PEER_COL_IP, 150);
  peers_view_->setColumnWidth(PEER_COL_FLAGS, 64);
  peers_view_->horizontalHeader()->setSectionResizeMode(PEER_COL_CLIENT, QHeaderView::Stretch);
  // Each click on the client header toggles peer_sort_ and redraws from the cached peer list
  // without a new fetch. Clicks on other headers do nothing.
  connect(peers_view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    if (section != PEER_COL_CLIENT) return;  // only the client column sorts
    peer_sort_.click();
    peers_view_->horizontalHeader()->setSortIndicatorShown(true);
    peers_view_->horizontalHeader()->setSortIndicator(PEER_COL_CLIENT,
                                                      peer_sort_.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    show_peers();
  });
  summary_ = new QLabel;
  summary_->setObjectName(QStringLiteral("peersSummary"));
  totals_ = new QLabel;
  totals_->setObjectName(QStringLiteral("peersTotals"));
  totals_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* note = new QLabel(qs(t("prop_peers_note")));
  note->setWordWrap(true);
  note->setObjectName(QStringLiteral("peersNote"));
  auto* top = new QHBoxLayout;
  top->addWidget(summary_);
  top->addStretch(1);
  top->addWidget(totals_);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(top);
  layout->addWidget(note);
  layout->addWidget(peers_view_, 1);
  return page;
}

QWidget* TorrentPropertiesDialog::build_trackers() {
  editor_ = new QPlainTextEdit;
  editor_->setObjectName(QStringLiteral("trackerEditor"));
  editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
  dht_ = new QCheckBox(qs(t("prop_dht_enabled")));
  dht_->setObjectName(QStringLiteral("dhtSwitch"));
  auto* state = new QLabel;
  state->setObjectName(QStringLiteral("dhtState"));
  const auto show_state = [this, state](bool on) {
    state->setText(qs(t(on ? "settings_import_toggle_on" : "settings_import_toggle_off")));
  };
  connect(dht_, &QCheckBox::toggled, this, show_state);
  // Shows "off" until the constructor's setChecked toggles the box on.
  show_state(false);
  auto* row = new QHBoxLayout;
  row->addWidget(dht_);
  row->addWidget(state);
  row->addStretch(1);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(qs(t("prop_trackers_label"))));
  layout->addWidget(editor_, 1);
  layout->addLayout(row);
  return page;
}

QWidget* TorrentPropertiesDialog::build_tracker_data() {
  trackers_model_ = new KeyedRowsModel(tracker_headers(language_), this);
  for (int c : {TRACKER_COL_STATUS, TRACKER_COL_SEEDS, TRACKER_COL_PEERS, TRACKER_COL_DOWNLOADED})
    trackers_model_->set_alignment(c, Qt::AlignCenter);
  trackers_view_ = make_table(trackers_model_);
  trackers_view_->setObjectName(QStringLiteral("trackersTable"));
  trackers_view_->setColumnWidth(TRACKER_COL_URL, 420);
  trackers_view_->setColumnWidth(TRACKER_COL_STATUS, 160);
  // The clicked section goes to tracker_state_, which holds the sort, and the rows are rebuilt
  // from the cached trackers.
  connect(trackers_view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    tracker_state_.click(section);
    show_trackers();
  });
  connect(trackers_view_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    // Only rows whose key maps to a tracker group react. erase returns 0 for a group not yet
    // expanded, so each click toggles the group open or closed.
    const auto group = tracker_group_of(index.data(KeyedRowsModel::KeyRole).toString());
    if (!group) return;
    if (!tracker_state_.expanded.erase(*group)) tracker_state_.expanded.insert(*group);
    show_trackers();
  });
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(trackers_view_);
  return page;
}

QWidget* TorrentPropertiesDialog::build_pieces() {
  pieces_summary_ = new QLabel;
  pieces_summary_->setObjectName(QStringLiteral("piecesSummary"));
  piece_map_ = new PieceMapView;
  auto* legend = new QLabel(qs(t("prop_pieces_legend")));
  legend->setWordWrap(true);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(pieces_summary_);
  layout->addWidget(piece_map_, 1);
  layout->addWidget(legend);
  return page;
}

QWidget* TorrentPropertiesDialog::build_files() {
  files_model_ = new KeyedRowsModel(file_headers(language_), this);
  // Column 1 is right-aligned and column 2 centred; column 0 keeps the default alignment.
  files_model_->set_alignment(1, Qt::AlignRight | Qt::AlignVCenter);
  files_model_->set_alignment(2, Qt::AlignCenter);
  files_view_ = make_table(files_model_);
  files_view_->setObjectName(QStringLiteral("filesTable"));
  files_view_->setColumnWidth(0, 560);
  files_view_->setColumnWidth(1, 120);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(files_view_);
  return page;
}

void TorrentPropertiesDialog::show_payload(const PropertiesPayload& payload) {
  // For example, with peers last seen at t=100, an empty payload at t=130 keeps them, and one at
  // t=146 clears them.
  const double at = now();
  // A fetch that found no peers keeps the last list for a while: a peer
  // list read in the middle of reconnects is often empty for a moment.
  if (!payload.peers.empty()) {
    last_peers_ = payload.peers;
    last_peers_time_ = at;
  } else if (at - last_peers_time_ > KEEP_PEERS_SEC) {
    last_peers_.clear();
  }
  // A seed or peer count that tests false leaves the earlier value in place, so totals do not
  // flicker to empty.
  if (payload.swarm.seeds) last_swarm_.seeds = payload.swarm.seeds;
  if (payload.swarm.peers) last_swarm_.peers = payload.swarm.peers;
  // Trackers are replaced every time; refresh_live has already put the cached list into empty
  // payloads.
  last_trackers_ = payload.trackers;
  general_model_->update(general_rows(payload, info_hash_, language_));
  show_peers();
  show_trackers();
  // The pieces are folded into at most MAX_PIECE_CELLS cells before drawing.
  std::vector<PieceCell> cells = piece_cells(payload.pieces, MAX_PIECE_CELLS);
  piece_map_->set_cells(std::move(cells));
  pieces_summary_->setText(qs(pieces_summary(payload.pieces, language_)));
  files_model_->update(file_rows(payload.files, language_));
}

void TorrentPropertiesDialog::show_peers() {
  // Rebuilds from cached state only, so header sort clicks can call this without fetching.
  peers_model_->update(peer_rows(last_peers_, peer_sort_, language_));
  summary_->setText(qs(active_summary(last_peers_, language_)));
  totals_->setText(qs(totals_line(last_swarm_, language_)));
}

void TorrentPropertiesDialog::show_trackers() {
  trackers_model_->update(tracker_rows(last_trackers_, tracker_state_, language_));
}

void TorrentPropertiesDialog::refresh_live() {
  PropertiesPayload payload;
  try {
    // A live fetch passes false where the constructor's first fetch passes true.
    payload = source_.payload(info_hash_, now(), false);
  } catch (const std::exception&) {
    payload = {};  // a failed fetch counts as empty; the last values stay
  }
  // Refreshes automatically only on the tracker data tab, with a refresh hook, no cooldown left,
  // and 20 s since the last automatic refresh. For example, at t=50 with the last refresh at t=35,
  // no refresh happens until t=55.
  if (tabs_->currentWidget() == tracker_data_tab_ && hooks_.refresh_trackers) {
    const int left = hooks_.cooldown_left ? hooks_.cooldown_left() : 0;
    if (left <= 0 && now() - last_auto_refresh_ >= AUTO_REFRESH_SEC) {
      hooks_.refresh_trackers();
      last_auto_refresh_ = now();
    }
  }
  // An empty tracker list, including one from a failed fetch, keeps the previously shown trackers.
  if (payload.trackers.empty()) payload.trackers = last_trackers_;
  show_payload(payload);
}

void TorrentPropertiesDialog::update_refresh_button() {
  // The button exists only when a refresh hook was given.
  if (refresh_button_ == nullptr) return;
  const bool on_data_tab = tabs_->currentWidget() == tracker_data_tab_;
  refresh_button_->setVisible(on_data_tab);
  const int left = hooks_.cooldown_left ? hooks_.cooldown_left() : 0;
  // During a cooldown, the button shows the seconds left and is disabled. Otherwise it is enabled
  // only on the tracker data tab, the only tab where it is visible.
  if (left > 0) {
    refresh_button_->setText(qs(t_in(language_, "prop_refresh_cooldown", {{"n", std::to_string(left)}})));
    refresh_button_->setEnabled(false);
  } else {
    refresh_button_->setText(qs(t("ctx_refresh_torrents")));
    refresh_button_->setEnabled(on_data_tab);
  }
}

void TorrentPropertiesDialog::on_tab_changed(int /*index*/) {
  // Entering the peers tab fetches at once. Entering the tracker data tab calls the refresh hook
  // directly, without the cooldown and 20 s checks that refresh_live applies.
  if (tabs_->currentWidget() == peers_tab_) refresh_live();
  if (tabs_->currentWidget() == tracker_data_tab_ && hooks_.refresh_trackers) hooks_.refresh_trackers();
  update_refresh_button();
}

// The list comes from the editor's current text, so it reflects unsaved edits.
std::vector<std::string> TorrentPropertiesDialog::trackers() const { return edited_trackers(u8(editor_->toPlainText())); }

bool TorrentPropertiesDialog::dht_enabled() const { return dht_->isChecked(); }

void TorrentPropertiesDialog::accept() {
  const std::vector<std::string> list = trackers();
  // A refused list keeps the dialog and the editor's text as they are.
  if (const auto error = source_.tracker_list_error(list)) {
    last_apply_ = PropertiesApplyResult{false, false, *error};
    // Switches to the tab holding the editor so the user sees the refused list.
    tabs_->setCurrentIndex(tabs_->indexOf(editor_->parentWidget()));
    emit apply_failed(qs(*error));
    return;
  }
  last_apply_ = source_.apply(info_hash_, list, dht_enabled(), session_);
  // An apply error is reported even when trackers were applied. The dialog closes only if
  // trackers_applied is true.
  if (!last_apply_.error.empty()) emit apply_failed(qs(last_apply_.error));
  if (!last_apply_.trackers_applied) return;
  QDialog::accept();
}

}  // namespace qm
