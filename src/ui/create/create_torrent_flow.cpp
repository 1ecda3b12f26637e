/*
 * Drives one torrent creation at a time, from the dialog to the outcome message. create_torrent
 * opens the dialog, whose accepted signal hands its values to start; start checks the torrent cap
 * when seeding, fixes the seed save path, opens the progress dialog and runs a CreateTorrentWorker
 * on its own QThread. The worker's progress and finished signals come back to this object, and
 * worker_finished stops the thread, adds the torrent for seeding if asked, saves recent sources
 * and shows one message. worker_ doubles as the running flag, so stop_thread clears it on both of
 * its paths.
 */
#include "ui/create/create_torrent_flow.h"

#include "session/capacity/torrent_cap.h"
#include "session/creation/creation_rules.h"
#include "session/engine_host.h"
#include "session/targets/torrent_opener.h"
#include "session/window_settings.h"
#include "ui/create/create_progress_dialog.h"
#include "ui/create/create_torrent_dialog.h"
#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include <chrono>

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

// How long closing the window waits for a cancelled creation's thread.
constexpr int THREAD_STOP_WAIT_MS = 5000;

}  // namespace

CreateTorrentFlow::CreateTorrentFlow(QWidget& window, Json& config, WindowSettings& settings, EngineHost& engines,
                                     TorrentOpener& opener)
    : window_(window), config_(config), settings_(settings), engines_(engines), opener_(opener) {}

// Cancelling first lets the worker leave its run before stop_thread waits for the thread.
CreateTorrentFlow::~CreateTorrentFlow() {
  if (worker_ != nullptr) worker_->cancel();
  stop_thread();
}

CreateTorrentDialog* CreateTorrentFlow::dialog() const { return dialog_; }

CreateProgressDialog* CreateTorrentFlow::progress_dialog() const { return progress_; }

// The worker and thread are deleted only when the thread ends within THREAD_STOP_WAIT_MS. Both
// pointers are cleared either way, so running() turns false and a new creation can start even if
// the old thread is left behind.
void CreateTorrentFlow::stop_thread() {
  if (thread_ == nullptr) return;
  thread_->quit();
  if (thread_->wait(QDeadlineTimer(THREAD_STOP_WAIT_MS))) {
    delete worker_;
    delete thread_;
  } else {
    // Still talking to the engine: left to end on its own rather than torn down under it.
    log_line("CreateTorrent worker did not stop in time");
  }
  worker_ = nullptr;
  thread_ = nullptr;
}

// While a creation runs, or while the dialog is open, a request only raises the existing window,
// so at most one of each exists. dialog_ is a QPointer, so after WA_DeleteOnClose removes the
// dialog it reads null and the next call builds a fresh one.
void CreateTorrentFlow::create_torrent() {
  if (running()) {
    if (progress_) progress_->raise();
    return;
  }
  if (dialog_) {
    dialog_->raise();
    return;
  }
  dialog_ = new CreateTorrentDialog(config_, &window_);
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog_, &QDialog::accepted, this, [this] {
    if (dialog_) start(dialog_->values());
  });
  dialog_->open();
}

void CreateTorrentFlow::start(const CreateFormValues& values) {
  if (running()) return;
  // A torrent to seed needs a place in the library: asked before any hashing.
  TorrentCap* cap = opener_.torrent_cap();
  // Only a creation that will seed asks the cap, for room for one torrent; with no cap every
  // creation proceeds. A refusal is only logged: no progress dialog opens.
  if (values.start_after && cap != nullptr && !cap->_can_add_torrents(1, true)) {
    log_line("CreateTorrent refused: the torrent cap is reached");
    return;
  }
  values_ = values;
  const CreateTorrentOptions options = CreateTorrentForm::options(values);
  // The save path is fixed from the source before hashing and kept for worker_finished; without
  // seeding it stays empty.
  seed_save_path_ = values.start_after ? seed_save_path_for_source(values.source, config_) : std::string();
  if (values.start_after) {
    log_line("CreateTorrent seed path fixed: source=" + values.source + " torrent=" + options.output_path +
             " save_path=" + seed_save_path_);
  }

  progress_ = new CreateProgressDialog(get_language(config_), &window_);
  progress_->setAttribute(Qt::WA_DeleteOnClose);
  connect(progress_, &CreateProgressDialog::cancel_requested, this, &CreateTorrentFlow::cancel);

  // The thread has no parent; stop_thread deletes it. run starts only once the thread's loop
  // begins.
  thread_ = new QThread();
  thread_->setObjectName(QStringLiteral("CreateTorrentWorker"));
  worker_ = new CreateTorrentWorker(engines_.engine(), options);
  worker_->moveToThread(thread_);
  connect(thread_, &QThread::started, worker_, &CreateTorrentWorker::run);
  connect(worker_, &CreateTorrentWorker::progress, this, [this](int files, int files_total, qint64 bytes, qint64 total) {
    if (progress_) progress_->show_progress(files, files_total, bytes, total);
  });
  connect(worker_, &CreateTorrentWorker::finished, this, &CreateTorrentFlow::worker_finished);
  progress_->open();
  thread_->start();
}

void CreateTorrentFlow::cancel() {
  if (worker_ != nullptr) worker_->cancel();
}

// A finished signal arriving after the worker was cleared is ignored. The result is copied out
// before stop_thread can delete the worker.
void CreateTorrentFlow::worker_finished() {
  if (worker_ == nullptr) return;
  CreateTorrentResult result = worker_->result();
  stop_thread();
  if (progress_) progress_->finish();
  const std::string language = get_language(config_);
  const std::string output = result.ok ? result.output_path : normalize_output_path(values_.output);

  if (result.ok) {
    if (values_.start_after) {
      const auto started = Clock::now();
      AutoAddOptions add;
      add.save_path = seed_save_path_;
      add.interactive = false;
      add.notify = false;
      // Only an added status sets started_hash; any other status still reports a created torrent,
      // with the message that it was not started.
      const AutoAddResult added = opener_._auto_add_torrent(result.output_path, add);
      result.add_elapsed_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      if (added.status == AutoAddStatus::added) {
        result.started_hash = added.info_hash;
        log_line("CreateTorrent add: torrent=" + result.output_path + " save_path=" + seed_save_path_ +
                 " info_hash=" + added.info_hash);
      }
    }
    log_line("CreateTorrent done: out=" + result.output_path + " started=" + (result.started_hash.empty() ? "0" : "1") +
             " elapsed_ms=" + std::to_string(result.create_elapsed_ms + result.add_elapsed_ms) +
             " create_ms=" + std::to_string(result.create_elapsed_ms) +
             " add_ms=" + std::to_string(result.add_elapsed_ms));
    if (CreateTorrentForm::save_recent_sources(config_, values_.source, result.output_path)) {
      settings_.save("create torrent sources");
    }
    show_box(false, t_in(language, result.started_hash.empty() ? "create_done" : "create_done_started"));
  } else if (result.cancelled) {
    log_line("CreateTorrent cancelled: source=" + values_.source + " out=" + output);
    show_box(false, t_in(language, "create_cancelled"));
  } else {
    // The options are rebuilt only to log how many trackers and web seeds the failed request
    // carried.
    const CreateTorrentOptions options = CreateTorrentForm::options(values_);
    log_line("CreateTorrent error: source=" + values_.source + " out=" + output +
             " trackers=" + std::to_string(options.trackers.size()) +
             " web_seeds=" + std::to_string(options.web_seeds.size()) + " raw=" + result.error);
    show_box(true, creation_failure_message(result.error, output, language));
  }
  emit finished(result);
}

void CreateTorrentFlow::show_box(bool error, const std::string& text) {
  const std::string language = get_language(config_);
  auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information,
                              qs(t_in(language, error ? "dialog_error" : "create_title")), qs(text), QMessageBox::Ok,
                              &window_);
  box->setObjectName(QStringLiteral("createOutcome"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace qm
