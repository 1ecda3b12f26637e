#pragma once
// Lines of the state code in app.log: "[time] [state] message", written only
// when logging is on.
#include <string_view>

namespace qm {

void log_state(std::string_view message);

}  // namespace qm
