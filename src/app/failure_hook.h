#pragma once
// The unhandled-failure hook: exceptions that escape an event handler end at
// the application's notify() instead of ending the program.
#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace qm {

class MainWindow;

// The GUI application of the window process. Its notify() applies the hook's
// rules to any exception an event handler lets through; the program keeps
// running.
class QuillmereApplication final : public QApplication {
  Q_OBJECT

 public:
  QuillmereApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

inline constexpr const char* CORE_PROCESS_NOT_RUNNING = "Core process is not running.";

// The window that receives _handle_core_process_dead; nothing before it
// exists and after it is gone.
void set_failure_hook_window(MainWindow* window);

// The hook's rules: a runtime error about the engine process reaches the
// window from a zero-delay timer; anything else is logged and shown in a
// "Crash" box.
void handle_unhandled_failure(const std::exception& failure);
void handle_unhandled_unknown_failure();

// Readable name of an exception's dynamic type, e.g. "std::runtime_error".
[[nodiscard]] std::string exception_type_name(const std::exception& failure);

// Shows the "Crash" box; tests replace it. An empty function restores the box.
using CrashPresenter = std::function<void(const std::string& title, const std::string& text)>;
void set_crash_presenter_for_tests(CrashPresenter presenter);

// With --debug: Qt's own messages go to app.log as "QtMsg[{type}] {message}".
void install_qt_message_log();

}  // namespace qm
