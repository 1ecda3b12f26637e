#pragma once
// The window's whole "Create torrent" flow: the dialog, the creation in the
// engine on a worker thread with a progress dialog and Cancel, then seeding
// at once through the opener's add path, remembering the sources and one
// message with the outcome. The window stays usable throughout: the worker
// asks the engine for progress in short exchanges, so the refresh tick and
// the user's actions keep reaching the engine.
#include "session/creation/create_form.h"
#include "session/creation/create_torrent_worker.h"
#include "utils/json.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class QThread;
class QWidget;

namespace qm {

class CreateProgressDialog;
class CreateTorrentDialog;
class EngineHost;
class TorrentOpener;
class WindowSettings;

class CreateTorrentFlow final : public QObject {
  Q_OBJECT

 public:
  // Every reference must outlive the flow; `window` parents its dialogs.
  // The window owns the flow and ends it before its own parts go.
  CreateTorrentFlow(QWidget& window, Json& config, WindowSettings& settings, EngineHost& engines,
                    TorrentOpener& opener);
  // A running creation is cancelled and its thread waited for.
  ~CreateTorrentFlow() override;

  // The menu entry: opens the dialog (window-modal, not blocking); Create
  // starts the creation.
  void create_torrent();
  // Starts a creation of accepted values; ignored while one runs.
  void start(const CreateFormValues& values);
  // Asks the running creation to stop.
  void cancel();

  [[nodiscard]] bool running() const { return worker_ != nullptr; }
  [[nodiscard]] CreateTorrentDialog* dialog() const;
  [[nodiscard]] CreateProgressDialog* progress_dialog() const;

 signals:
  // After the outcome is handled (the torrent added, the message shown).
  void finished(const qm::CreateTorrentResult& result);

 private:
  void worker_finished();
  void show_box(bool error, const std::string& text);
  void stop_thread();

  QWidget& window_;
  Json& config_;
  WindowSettings& settings_;
  EngineHost& engines_;
  TorrentOpener& opener_;
  QPointer<CreateTorrentDialog> dialog_;
  QPointer<CreateProgressDialog> progress_;
  QThread* thread_ = nullptr;
  CreateTorrentWorker* worker_ = nullptr;
  CreateFormValues values_;
  std::string seed_save_path_;
};

}  // namespace qm
