#pragma once
// The completion sound through Qt Multimedia: one player, made on first use
// and kept. A file that does not exist, or a player that cannot start, is
// silent and answers false.
#include "session/notifications/notification_center.h"

#include <QObject>

class QAudioOutput;
class QMediaPlayer;

namespace qm {

class MediaSoundPlayer final : public QObject, public SoundPlayer {
  Q_OBJECT

 public:
  explicit MediaSoundPlayer(QObject* parent = nullptr);
  ~MediaSoundPlayer() override;
  MediaSoundPlayer(const MediaSoundPlayer&) = delete;
  MediaSoundPlayer& operator=(const MediaSoundPlayer&) = delete;

  bool play(const std::string& path, int volume_percent) override;
  // Plays started, for the window's own checks.
  [[nodiscard]] int started() const { return started_; }

 private:
  QMediaPlayer* player_ = nullptr;
  QAudioOutput* output_ = nullptr;
  int started_ = 0;
};

}  // namespace qm
