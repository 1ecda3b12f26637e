/*
 * Posts telemetry JSON bodies over HTTP, one post per short-lived thread. post_telemetry does the
 * post synchronously: it makes its own network manager, runs a local event loop until the reply
 * finishes, and uses a single-shot timer to abort the reply at the overall deadline.
 * TelemetrySender runs it on QThread::create threads. post_async keeps its threads in threads_ and
 * reports through the posted signal, queued to the sender's thread. post_and_wait starts a thread
 * and blocks on it. Finished async threads are deleted by forget_finished at the start of each
 * post, and by the destructor after it waits.
 */
#include "session/telemetry/telemetry_sender.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace qm {

TelemetryPostResult post_telemetry(const std::string& url, const QByteArray& body,
                                   std::chrono::milliseconds timeout) {
  TelemetryPostResult result;
  const QUrl address(QString::fromStdString(url));
  // A string QUrl cannot parse, or one without a scheme such as "example.org/x", is refused before
  // any network object is made, so answered stays false.
  if (!address.isValid() || address.scheme().isEmpty()) {
    result.error = "invalid address";
    return result;
  }
  QNetworkAccessManager manager;
  QNetworkRequest request(address);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  // Redirects are followed, except one from https to http.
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
  // If the reply is already finished, its finished signal has already fired, so entering the loop
  // would wait for nothing; the check skips it.
  if (!reply->isFinished()) loop.exec();
  // The status attribute exists only when a status line came back, so even a 500 counts as
  // answered. An abort at the deadline or a connection failure leaves it invalid, and only the
  // error text is kept.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    result.answered = true;
    result.status = status.toInt();
  } else {
    result.error = reply->errorString().toStdString();
  }
  // The reply is deleted here, before the manager that created it goes out of scope.
  delete reply;
  return result;
}

TelemetrySender::TelemetrySender(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), timeout_(timeout) {}

TelemetrySender::~TelemetrySender() {
  for (QThread* thread : threads_) {
    // Each post aborts itself at its deadline, so this wait is bounded by it.
    thread->wait();
    delete thread;
  }
}

void TelemetrySender::post_async(const std::string& kind, const std::string& url, const QByteArray& body) {
  forget_finished();
  // Copied into the lambda so the thread never reads the member.
  const auto timeout = timeout_;
  // The sender outlives the thread (its destructor waits for it); the result
  // is delivered on the sender's own thread.
  QThread* thread = QThread::create([this, kind, url, body, timeout] {
    const TelemetryPostResult result = post_telemetry(url, body, timeout);
    // Qt::QueuedConnection with this as context runs the emit on the sender's thread, not on the
    // posting thread.
    QMetaObject::invokeMethod(
        this,
        [this, kind, url, result] {
          emit posted(QString::fromStdString(kind), QString::fromStdString(url), result.answered, result.status);
        },
        Qt::QueuedConnection);
  });
  thread->setObjectName(QStringLiteral("telemetry"));
  // Recorded so the destructor can wait for it and forget_finished can delete it once it ends.
  threads_.push_back(thread);
  thread->start();
}

TelemetryPostResult TelemetrySender::post_and_wait(const std::string& url, const QByteArray& body) {
  forget_finished();
  TelemetryPostResult result;
  // result is captured by reference; the wait below keeps this frame alive until the thread has
  // written it.
  QThread* thread = QThread::create([&result, url, body, timeout = timeout_] {
    result = post_telemetry(url, body, timeout);
  });
  thread->setObjectName(QStringLiteral("telemetry-end"));
  thread->start();
  // The post aborts itself at its deadline, so this returns within about the time-out.
  thread->wait();
  // This thread never enters threads_, so it is deleted here rather than by forget_finished.
  delete thread;
  return result;
}

int TelemetrySender::running() const {
  return static_cast<int>(std::count_if(threads_.begin(), threads_.end(), [](QThread* t) { return t->isRunning(); }));
}

void TelemetrySender::forget_finished() {
  // Each finished thread is both deleted and dropped from the list; running ones stay for a later
  // call or the destructor.
  std::erase_if(threads_, [](QThread* thread) {
    if (!thread->isFinished()) return false;
    delete thread;
    return true;
  });
}

}  // namespace qm
