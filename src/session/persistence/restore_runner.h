#pragma once
// Drives the start-up restore batch by batch from the event loop, so that
// the window draws its first rows as soon as the engine answers the first
// batch and stays responsive while the rest come back.
#include <QObject>
#include <QTimer>

namespace qm {

class SessionPersistence;

class RestoreRunner final : public QObject {
  Q_OBJECT

 public:
  // `session` must outlive this object.
  explicit RestoreRunner(SessionPersistence& session, QObject* parent = nullptr);

  // Begins a restore (starting over one that runs) and restores its first
  // batch at once; the others follow, one per turn of the event loop.
  void start();
  // Restores what is left at once (for the orderly shutdown); `finished`
  // is not emitted.
  void finish_now();
  [[nodiscard]] bool running() const;

 signals:
  // The first batch is in the engine.
  void first_batch_restored();
  // Every entry had its turn (or the restore failed and was logged).
  void finished();

 private:
  void step();

  SessionPersistence& session_;
  QTimer next_;
  bool first_ = true;
};

}  // namespace qm
