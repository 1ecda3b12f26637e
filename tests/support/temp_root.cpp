/*
 * Points the program's portable root at a temporary folder for the object's lifetime.
 */
#include "support/temp_root.h"

#include "utils/portable_paths.h"

#include <QTcpServer>

namespace qm::test {

TempRoot::TempRoot() { set_portable_root_override(path()); }

TempRoot::~TempRoot() { set_portable_root_override({}); }

std::filesystem::path TempRoot::path() const { return path_from_text(dir_.path().toStdString()); }

int free_loopback_port() {
  QTcpServer server;
  // Port 0 lets the system choose a port, which is released again on return.
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

}  // namespace qm::test
