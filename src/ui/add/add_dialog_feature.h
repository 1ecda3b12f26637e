#pragma once
// The add dialog as a part of the window: it makes the dialogs (attached to
// the window, in its language and theme) and hands the flows to the opener,
// which then routes .torrent files and magnet links through them.
#include "session/add/add_dialog_view.h"
#include "utils/json.h"

#include <memory>

namespace qm {

class AddTorrentFlows;
class EngineHost;
class MainWindow;
class OpenTargetHost;
class SaveLocations;
class SessionPersistence;
class TorrentOpener;
struct ListRuntimeState;

class AddDialogFeature final : public AddDialogFactory {
 public:
  // Every reference must outlive this object; `session` may be null.
  AddDialogFeature(MainWindow& window, Json& config, ListRuntimeState& runtime, EngineHost& engines,
                   SessionPersistence* session, SaveLocations& locations, OpenTargetHost& host,
                   TorrentOpener& opener);
  ~AddDialogFeature() override;

  [[nodiscard]] std::unique_ptr<AddDialogView> create(const AddDialogSetup& setup) override;
  [[nodiscard]] AddTorrentFlows& flows() { return *flows_; }

 private:
  MainWindow& window_;
  const Json& config_;
  TorrentOpener& opener_;
  std::unique_ptr<AddTorrentFlows> flows_;
};

}  // namespace qm
