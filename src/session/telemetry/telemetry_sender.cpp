#include "session/telemetry/telemetry_sender.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace qm {

TelemetryPostResult post_telemetry(const std::string& url, const QByteArray& body,
                                   std::chrono::milliseconds timeout) {
  TelemetryPostResult result;
  const QUrl address(QString::fromStdString(url));
  if (!address.isValid() || address.scheme().isEmpty()) {
    result.error = "invalid address";
    return result;
  }
  QNetworkAccessManager manager;
  QNetworkRequest request(address);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  QNetworkReply* reply = manager.post(request, body);
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  // The transfer time-out restarts with every byte; the whole post ends at the deadline.
  QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  deadline.start(timeout);
  if (!reply->isFinished()) loop.exec();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    result.answered = true;
    result.status = status.toInt();
  } else {
    result.error = reply->errorString().toStdString();
  }
  delete reply;
  return result;
}

TelemetrySender::TelemetrySender(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), timeout_(timeout) {}

TelemetrySender::~TelemetrySender() {
  for (QThread* thread : threads_) {
    // Each post aborts itself at its deadline; the bound is only a guard.
    thread->wait(static_cast<unsigned long>(timeout_.count() + 2000));
    delete thread;
  }
}

void TelemetrySender::post_async(const std::string& kind, const std::string& url, const QByteArray& body) {
  forget_finished();
  QPointer<TelemetrySender> self(this);
  const auto timeout = timeout_;
  QThread* thread = QThread::create([self, kind, url, body, timeout] {
    const TelemetryPostResult result = post_telemetry(url, body, timeout);
    if (self.isNull()) return;
    // Delivered on the sender's own thread.
    QMetaObject::invokeMethod(
        self.data(),
        [self, kind, url, result] {
          if (self) {
            emit self->posted(QString::fromStdString(kind), QString::fromStdString(url), result.answered,
                              result.status);
          }
        },
        Qt::QueuedConnection);
  });
  thread->setObjectName(QStringLiteral("telemetry"));
  threads_.push_back(thread);
  thread->start();
}

TelemetryPostResult TelemetrySender::post_and_wait(const std::string& url, const QByteArray& body) {
  forget_finished();
  TelemetryPostResult result;
  std::atomic<bool> done{false};
  QThread* thread = QThread::create([&result, &done, url, body, timeout = timeout_] {
    result = post_telemetry(url, body, timeout);
    done = true;
  });
  thread->setObjectName(QStringLiteral("telemetry-end"));
  thread->start();
  if (thread->wait(static_cast<unsigned long>(timeout_.count() + 2000)) && done) {
    delete thread;
    return result;
  }
  // Not reached while the post keeps its deadline; the thread still owns
  // `result`, so it is waited for before this returns.
  thread->wait();
  delete thread;
  return result;
}

int TelemetrySender::running() const {
  return static_cast<int>(std::count_if(threads_.begin(), threads_.end(), [](QThread* t) { return t->isRunning(); }));
}

void TelemetrySender::forget_finished() {
  std::erase_if(threads_, [](QThread* thread) {
    if (!thread->isFinished()) return false;
    delete thread;
    return true;
  });
}

}  // namespace qm
