#include "app/launcher.h"

#include <QApplication>
#include <QLabel>

namespace qm {

int launcher_main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label("Quillmere");
  label.show();
  return QApplication::exec();
}

}  // namespace qm
