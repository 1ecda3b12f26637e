#pragma once
// The opener's host for tests without a window: it answers "no" to the
// merge question and records what the opener told the user.
#include "session/targets/torrent_opener.h"

#include <string>
#include <utility>
#include <vector>

namespace qm::test {

class RecordingOpenHost final : public OpenTargetHost {
 public:
  void bring_to_front() override { ++fronts; }
  bool ask_merge() override {
    ++merge_questions;
    return false;
  }
  void inform(const std::string&, const std::vector<std::pair<std::string, std::string>>&) override {}
  void warn(const std::string& text) override { warnings.push_back(text); }
  void trackers_changed(const std::string&) override {}
  void warn_error(const std::string& text) override { warnings.push_back(text); }
  void critical_error(const std::string& text) override { criticals.push_back(text); }
  void notify_added(const std::string& name) override { notices.push_back(name); }
  void torrent_added(const std::string& h) override { added.push_back(h); }

  int fronts = 0;
  int merge_questions = 0;
  std::vector<std::string> warnings, criticals, notices, added;
};

}  // namespace qm::test
