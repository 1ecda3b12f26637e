#pragma once
// Shell integration steps that only the Windows desktop needs: the explicit
// application user model id (taskbar grouping), permission for another
// process to bring a window to the front, and the window styles that give a
// window its taskbar button. Other desktops manage these themselves, so the
// calls do nothing there. Windows are passed as native handles (WId values).
#include <cstdint>
#include <string_view>

namespace qm {

void set_app_user_model_id(std::string_view app_id);
// Lets whichever process receives the hand-off take the foreground.
void allow_any_process_foreground();
// Gives the native window the app-window style (and drops the tool-window
// style) so that it has a taskbar button.
void apply_taskbar_button_style(std::uintptr_t native_window);
// Shows the native window (maximised, restored or plainly) and makes it the
// foreground window.
void force_native_foreground(std::uintptr_t native_window, bool maximized);

}  // namespace qm
