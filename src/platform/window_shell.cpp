#include "platform/window_shell.h"

namespace qm {

// The window manager of a Linux desktop groups windows by their class, lets
// the active application raise its own windows and gives every top-level
// window its task entry; nothing needs doing here.

void set_app_user_model_id(std::string_view /*app_id*/) {}

void allow_any_process_foreground() {}

void apply_taskbar_button_style(std::uintptr_t /*native_window*/) {}

void force_native_foreground(std::uintptr_t /*native_window*/, bool /*maximized*/) {}

}  // namespace qm
