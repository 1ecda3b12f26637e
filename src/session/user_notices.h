#pragma once
// Where a part of the window tells the user something in passing (the
// notice banner): a short text in the user's language, already made.
#include <string>

namespace qm {

class UserNotices {
 public:
  virtual ~UserNotices() = default;
  virtual void show_notice(const std::string& text) = 0;

 protected:
  UserNotices() = default;
  UserNotices(const UserNotices&) = default;
  UserNotices& operator=(const UserNotices&) = default;
};

}  // namespace qm
