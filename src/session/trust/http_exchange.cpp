/*
 * Runs one HTTP GET or multipart POST synchronously by spinning a local event loop until the reply
 * finishes, a timer aborts it, the size cap is passed or the caller's cancel flag is seen.
 * Redirects are followed by hand in a loop of at most HTTP_MAX_REDIRECTS + 1 requests, each
 * Location resolved against the current URL, and the secret header is attached on each hop only
 * when that hop's URL has the same origin as secret_origin.
 */
#include "session/trust/http_exchange.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace qm {

namespace {

int default_port(const QUrl& url) { return url.scheme().toLower() == QLatin1String("https") ? 443 : 80; }

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

bool same_origin(const QUrl& a, const QUrl& b) {
  return a.isValid() && b.isValid() && a.scheme().toLower() == b.scheme().toLower() &&
         a.host().toLower() == b.host().toLower() && a.port(default_port(a)) == b.port(default_port(b));
}

HttpClient::HttpClient() : network_(std::make_unique<QNetworkAccessManager>()) {
  network_->setProxy(QNetworkProxy::NoProxy);
}

HttpClient::~HttpClient() = default;

HttpOutcome HttpClient::run(const HttpExchange& exchange) {
  HttpOutcome out;
  QUrl url = exchange.url;
  QByteArray method = exchange.method;
  for (int hop = 0; hop <= HTTP_MAX_REDIRECTS; ++hop) {
    // Checked on every hop, so a redirect to another scheme ends the exchange with "invalid url".
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
      out.error = "invalid url";
      return out;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : exchange.headers) request.setRawHeader(name, value);
    if (!exchange.secret_name.isEmpty() && same_origin(url, exchange.secret_origin)) {
      request.setRawHeader(exchange.secret_name, exchange.secret_value);
    }
    QNetworkReply* reply = nullptr;
    if (method == "POST") {
      // Built anew for each POST hop, because the previous body was handed to the previous reply.
      std::unique_ptr<QHttpMultiPart> body = exchange.body ? exchange.body() : nullptr;
      if (!body) {
        out.error = "upload body unavailable";
        return out;
      }
      reply = network_->post(request, body.get());
      body.release()->setParent(reply);  // the reply reads it until it ends
    } else {
      reply = network_->get(request);
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    std::string failure;
    QByteArray received;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      failure = "timeout";
      reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
      received += reply->readAll();
      // Checked as data arrives, so an oversized reply is aborted early instead of read whole; the
      // empty-failure test keeps an earlier reason such as a timeout.
      if (received.size() > exchange.max_reply_bytes && failure.empty()) {
        failure = "reply too large";
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer watch;
    if (exchange.cancel != nullptr) {
      QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (exchange.cancel->load() && failure.empty()) {
          failure = "cancelled";
          reply->abort();
        }
      });
      watch.start(50);
    }
    timer.start(exchange.timeout);
    // When the reply has already finished, the loop is not entered, as nothing would end it.
    if (!reply->isFinished()) loop.exec();
    timer.stop();
    watch.stop();
    // Picks up bytes left after the last readyRead; the second check catches a reply that crosses
    // the cap only here.
    if (failure.empty()) received += reply->readAll();
    if (failure.empty() && received.size() > exchange.max_reply_bytes) failure = "reply too large";
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    const std::string transport = reply->errorString().toStdString();
    const bool has_status = code.isValid() && code.toInt() > 0;
    reply->deleteLater();
    if (!failure.empty()) {
      out.error = failure;
      return out;
    }
    // No positive status means no HTTP answer arrived, so the transport's error text (or "no
    // reply") is reported.
    if (!has_status) {
      out.error = transport.empty() ? "no reply" : transport;
      return out;
    }
    const int status = code.toInt();
    // A redirect status without a valid Location is returned as an ordinary answer.
    if (is_redirect(status) && location.isValid()) {
      url = url.resolved(location);
      // 307 and 308 repeat the method, so a POST is rebuilt from exchange.body; 301, 302 and 303
      // continue as GET.
      if (status != 307 && status != 308) method = "GET";
      continue;
    }
    // Every other status, 4xx and 5xx included, counts as answered; the caller judges the code.
    out.answered = true;
    out.status = status;
    out.body = std::move(received);
    return out;
  }
  // Reached only when all HTTP_MAX_REDIRECTS + 1 requests were redirects (six with the limit of
  // 5).
  out.error = "too many redirects";
  return out;
}

}  // namespace qm
