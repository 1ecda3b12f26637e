/*
 * Plays a sound file through a single Qt media player and audio output. Both are created on the
 * first call whose path names an existing regular file, and both are parented to this object. Each
 * call stops the current sound, sets the volume, loads the file, starts it and counts the start.
 */
#include "ui/notifications/media_sound_player.h"

#include "utils/app_log.h"
#include "utils/portable_paths.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace qm {

MediaSoundPlayer::MediaSoundPlayer(QObject* parent) : QObject(parent) {}

MediaSoundPlayer::~MediaSoundPlayer() {
  if (player_ != nullptr) player_->stop();
}

bool MediaSoundPlayer::play(const std::string& path, int volume_percent) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path_from_text(path), error)) return false;
  try {
    if (player_ == nullptr) {
      player_ = new QMediaPlayer(this);
      output_ = new QAudioOutput(this);
      player_->setAudioOutput(output_);
    }
    player_->stop();
    // The volume is clamped to 0..100 and scaled to 0.0..1.0. For example, 150 becomes 1.0 and 40
    // becomes 0.4.
    output_->setVolume(static_cast<float>(std::clamp(volume_percent, 0, 100)) / 100.0F);
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    player_->play();
    ++started_;
    // The error state is read right after play() and decides the result. The start counter has
    // already gone up either way.
    return player_->error() == QMediaPlayer::NoError;
  } catch (const std::exception& e) {
    log_line(std::string("Notification sound failed: ") + e.what());
    return false;
  }
}

}  // namespace qm
