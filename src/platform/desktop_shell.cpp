/*
 * Hands paths to a freedesktop desktop. Opening starts the configured opener detached, with the
 * path as its only argument. Showing calls ShowItems on the session bus and waits for the reply.
 */
#include "platform/desktop_shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace qm {

namespace {

constexpr int SHOW_ITEMS_TIMEOUT_MS = 3000;

QString text_of(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

bool SystemDesktopShell::open_path(const std::string& path) {
  if (path.empty()) return false;
  return QProcess::startDetached(text_of(opener_), QStringList{text_of(path)});
}

bool SystemDesktopShell::show_item(const std::string& path) {
  if (path.empty()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  const QString uri = QUrl::fromLocalFile(text_of(path)).toString(QUrl::FullyEncoded);
  // ShowItems takes a list of URIs and a startup id; an empty string is passed as the latter.
  call << QStringList{uri} << QString();
  const QDBusMessage reply = bus.call(call, QDBus::Block, SHOW_ITEMS_TIMEOUT_MS);
  // Only a method reply counts; an error reply or no answer within 3 seconds gives false.
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace qm
