#pragma once
// Handing a file or folder to the desktop: open it with the user's default
// application, or show it selected in the file manager. A path always
// travels as one argument of its own (a process argument or a D-Bus
// string), never through a shell, so no character of a name can change what
// runs.
#include <string>

namespace qm {

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Opens a file or folder with the default application; false when the
  // opener could not be started.
  virtual bool open_path(const std::string& path) = 0;
  // Asks the file manager to show the item selected; false when no file
  // manager answered.
  virtual bool show_item(const std::string& path) = 0;

 protected:
  DesktopShell() = default;
  DesktopShell(const DesktopShell&) = default;
  DesktopShell& operator=(const DesktopShell&) = default;
};

// The freedesktop way: `xdg-open PATH` started detached, and the session
// bus's org.freedesktop.FileManager1.ShowItems with the item's file URI.
class SystemDesktopShell final : public DesktopShell {
 public:
  // `opener` is the program given the path (tests pass a recorder).
  explicit SystemDesktopShell(std::string opener = "xdg-open") : opener_(std::move(opener)) {}
  bool open_path(const std::string& path) override;
  bool show_item(const std::string& path) override;

 private:
  std::string opener_;
};

}  // namespace qm
