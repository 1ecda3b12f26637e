/*
 * Routes exceptions that escape Qt event handling to one place: QuillmereApplication::notify
 * catches them and hands them to handle_unhandled_failure or its unknown-type variant. A
 * runtime_error whose text contains CORE_PROCESS_NOT_RUNNING is deferred to the registered
 * window's dead-engine handler; every other failure is logged and shown through the crash
 * presenter, which falls back to a critical message box. The hook window and the presenter live in
 * function-local statics, set by set_failure_hook_window and set_crash_presenter_for_tests.
 */
#include "app/failure_hook.h"

#include <cxxabi.h>

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "ui/window/main_window.h"
#include "utils/app_log.h"
#include "utils/text.h"

namespace qm {

namespace {

// A QPointer becomes null when its window is destroyed, so a window that is gone is never used.
QPointer<MainWindow>& hook_window() {
  static QPointer<MainWindow> window;
  return window;
}

CrashPresenter& crash_presenter() {
  static CrashPresenter presenter;
  return presenter;
}

void present_crash(const std::string& text) {
  if (crash_presenter()) {
    crash_presenter()("Crash", text);
    return;
  }
  QMessageBox::critical(nullptr, QStringLiteral("Crash"), qs(text));
}

void qt_message_to_log(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
  log_line("QtMsg[" + std::to_string(static_cast<int>(type)) + "] " + u8(message));
}

}  // namespace

QuillmereApplication::QuillmereApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QuillmereApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& failure) {
    handle_unhandled_failure(failure);
  } catch (...) {
    handle_unhandled_unknown_failure();
  }
  // After a caught exception the event counts as not handled.
  return false;
}

void set_failure_hook_window(MainWindow* window) { hook_window() = window; }

void handle_unhandled_failure(const std::exception& failure) {
  // Everything runs inside try, so a failure while logging or showing the box cannot escape the
  // hook.
  try {
    const std::string message = failure.what();
    const QPointer<MainWindow> window = hook_window();
    // dynamic_cast checks the dynamic type, so subclasses of runtime_error qualify as well.
    if (dynamic_cast<const std::runtime_error*>(&failure) != nullptr &&
        message.find(CORE_PROCESS_NOT_RUNNING) != std::string::npos && !window.isNull()) {
      // With the window as context, Qt drops the call if the window is destroyed first; the lambda
      // still checks its own pointer, and a throw from the handler goes back through this hook.
      QTimer::singleShot(0, window.data(), [window, message] {
        if (window.isNull()) return;
        try {
          window->_handle_core_process_dead(message);
        } catch (const std::exception& inner) {
          handle_unhandled_failure(inner);
        }
      });
      return;
    }
    const std::string text = exception_type_name(failure) + ": " + message;
    log_line("Unhandled exception: " + text);
    present_crash(text);
  } catch (...) {
  }
}

void handle_unhandled_unknown_failure() {
  try {
    log_line("Unhandled exception: unknown exception");
    present_crash("unknown exception: (no message)");
  } catch (...) {
  }
}

std::string exception_type_name(const std::exception& failure) {
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  // Falls back to the raw type name when demangling fails.
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

void set_crash_presenter_for_tests(CrashPresenter presenter) { crash_presenter() = std::move(presenter); }

void install_qt_message_log() { qInstallMessageHandler(qt_message_to_log); }

}  // namespace qm
