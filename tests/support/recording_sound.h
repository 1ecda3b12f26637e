#pragma once
// A sound player for tests: it plays nothing and records each sound asked
// for, with its volume.
#include "session/notifications/notification_center.h"

#include <string>
#include <utility>
#include <vector>

namespace qm::test {

class RecordingSound final : public SoundPlayer {
 public:
  bool play(const std::string& path, int volume) override {
    plays.emplace_back(path, volume);
    return true;
  }
  std::vector<std::pair<std::string, int>> plays;
};

}  // namespace qm::test
