/*
 * Builds the add flows once, with this object as the factory that makes their dialogs, and
 * registers them with the opener. The destructor clears that registration before the flows are
 * destroyed, so the opener is not left pointing at freed flows. Each dialog is parented to the
 * window, attached to it and styled from the configured theme.
 */
#include "ui/add/add_dialog_feature.h"

#include "session/add/add_flows.h"
#include "session/targets/torrent_opener.h"
#include "ui/add/add_torrent_dialog.h"
#include "ui/window/main_window.h"
#include "utils/config_readers.h"

namespace qm {

AddDialogFeature::AddDialogFeature(MainWindow& window, Json& config, ListRuntimeState& runtime, EngineHost& engines,
                                   SessionPersistence* session, SaveLocations& locations, OpenTargetHost& host,
                                   TorrentOpener& opener)
    : window_(window), config_(config), opener_(opener) {
  flows_ = std::make_unique<AddTorrentFlows>(config, runtime, engines, session, locations, host, opener, *this);
  opener_.set_add_dialog(flows_.get());
}

AddDialogFeature::~AddDialogFeature() { opener_.set_add_dialog(nullptr); }

std::unique_ptr<AddDialogView> AddDialogFeature::create(const AddDialogSetup& setup) {
  auto dialog = std::make_unique<AddTorrentDialog>(setup, read_ui_theme(config_), &window_);
  window_._attach_dialog(dialog.get());
  return dialog;
}

}  // namespace qm
