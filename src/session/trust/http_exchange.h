#pragma once
// One HTTP exchange run to its end on the calling thread, for the online
// checks that live on worker threads (the trusted-sites list, the file
// scan). Redirects are followed here, not by Qt, so that a secret header
// goes only to the origin it is meant for; proxies from the environment are
// ignored; the reply is read up to a cap, so a huge reply costs no memory.
#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QHttpMultiPart;
class QNetworkAccessManager;

namespace qm {

inline constexpr int HTTP_MAX_REDIRECTS = 5;

struct HttpExchange {
  QByteArray method = "GET";  // GET or POST
  QUrl url;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  // A header sent only to `secret_origin` (scheme, host and port compared);
  // a redirect elsewhere leaves it out.
  QByteArray secret_name;
  QByteArray secret_value;
  QUrl secret_origin;
  // The body of a POST, made again for a redirect that repeats the POST.
  std::function<std::unique_ptr<QHttpMultiPart>()> body;
  std::chrono::milliseconds timeout{20000};
  qint64 max_reply_bytes = 4 * 1024 * 1024;
  // Set by the owner to end the exchange early ("cancelled"); may be null.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpOutcome {
  bool answered = false;  // an HTTP status arrived (any code)
  int status = 0;
  QByteArray body;
  std::string error;  // transport failure, time-out or an oversized reply
};

// True when both addresses name the same scheme, host and port.
[[nodiscard]] bool same_origin(const QUrl& a, const QUrl& b);

class HttpClient final {
 public:
  // Lives on (and is used from) the thread that makes it.
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  [[nodiscard]] HttpOutcome run(const HttpExchange& exchange);

 private:
  std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace qm
