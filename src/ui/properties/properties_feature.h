#pragma once
// The row menu's Properties entry: opens the properties dialog of a torrent
// attached to the window, with the list actions' re-announce and its cool-
// down, and shows a refused or failed edit as a warning. The window creates
// it once beside the list actions; the tracker snapshot cache lives here as
// long as the window.
#include "session/properties/list_swarm_counts.h"
#include "session/properties/properties_source.h"
#include "ui/actions/torrent_list_actions.h"
#include "ui/properties/properties_dialog.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

namespace qm {

class MainWindow;
struct WindowServices;

class PropertiesFeature final : public QObject, public PropertiesOpener {
  Q_OBJECT

 public:
  PropertiesFeature(MainWindow& window, WindowServices& services, TorrentListActions& actions);
  ~PropertiesFeature() override;

  void open_properties(const std::string& info_hash) override;
  // The open dialog, if any.
  [[nodiscard]] TorrentPropertiesDialog* dialog() const { return dialog_.data(); }
  [[nodiscard]] PropertiesSource& source() { return source_; }

 private:
  MainWindow& window_;
  WindowServices& services_;
  TorrentListActions& actions_;
  PropertiesSource source_;
  ListSwarmCounts counts_;
  QPointer<TorrentPropertiesDialog> dialog_;
};

}  // namespace qm
