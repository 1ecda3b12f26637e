#pragma once
// Posting a telemetry message: one JSON body to one address, no retry, no
// queue. Every post runs on a short-lived thread of its own with its own
// network manager, so the window thread never waits on the network except
// for the end-of-run message, which it waits for at most the time-out. The
// threads are given only the address and the body; they touch no state of
// the window and never the configuration.
#include <QByteArray>
#include <QObject>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QThread;

namespace qm {

inline constexpr std::chrono::milliseconds TELEMETRY_TIMEOUT{6000};

struct TelemetryPostResult {
  bool answered = false;  // a status line came back
  int status = 0;         // the HTTP status when answered
  std::string error;      // why not, when not answered
};

// Posts on the calling thread (which needs no running event loop) and
// returns within about `timeout`.
[[nodiscard]] TelemetryPostResult post_telemetry(const std::string& url, const QByteArray& body,
                                                 std::chrono::milliseconds timeout);

class TelemetrySender final : public QObject {
  Q_OBJECT

 public:
  explicit TelemetrySender(std::chrono::milliseconds timeout = TELEMETRY_TIMEOUT, QObject* parent = nullptr);
  // Waits for the posts still running (each ends within its time-out).
  ~TelemetrySender() override;
  TelemetrySender(const TelemetrySender&) = delete;
  TelemetrySender& operator=(const TelemetrySender&) = delete;

  // Fire and forget; `posted` follows on this object's thread.
  void post_async(const std::string& kind, const std::string& url, const QByteArray& body);
  // Posts on a thread and waits for it: at most about the time-out.
  TelemetryPostResult post_and_wait(const std::string& url, const QByteArray& body);
  [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }
  // Posts still running.
  [[nodiscard]] int running() const;

 signals:
  void posted(const QString& kind, const QString& url, bool answered, int status);

 private:
  void forget_finished();

  std::chrono::milliseconds timeout_;
  std::vector<QThread*> threads_;
};

}  // namespace qm
