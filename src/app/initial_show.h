#pragma once
// The first show of the main window and the delayed checks that keep it
// visible while the desktop settles.
#include <string>
#include <vector>

namespace qm {

class MainWindow;

// Shows the window, protects it from being hidden for the first 12 s,
// opens the command-line targets in order and schedules the taskbar and
// visibility checks. Throws only if the window itself cannot be shown.
void _show_initial_window(MainWindow& window, bool start_maximized, const std::vector<std::string>& targets);

// Restores the window when it is hidden or minimised; logs before and after.
void _force_initial_visibility(MainWindow& window, const std::string& reason);

}  // namespace qm
