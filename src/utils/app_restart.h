#pragma once
// The detached restart of the program, after a backup has been restored and
// after an engine failure that an in-place restart could not mend. The copy
// carries a marker in its environment: it waits for this instance's orderly
// shutdown to end (the start-up lock) instead of handing itself over to the
// instance that is going away.
#include <functional>
#include <string>
#include <vector>

class QProcess;

namespace qm {

// Set in the environment of a restarted copy to the pid of the instance that
// started it.
inline constexpr const char* RESTART_ENV_VARIABLE = "QUILLMERE_RESTARTED_FROM_PID";

// Starts a new, detached copy of the executable with `arguments` (working
// directory = the executable's folder, standard streams on the null device,
// the restart marker in its environment; a second try when the first start
// fails) and quits this instance through the normal shutdown. Returns whether
// the copy started; when it did not, `error` (if given) receives the reason
// and this instance keeps running.
bool _restart_app(const std::vector<std::string>& arguments = {}, std::string* error = nullptr);

// How the prepared copy is started: QProcess::startDetached unless replaced.
// Tests look at the prepared process instead of starting it; an empty
// function puts the default back.
using RestartStarter = std::function<bool(QProcess&)>;
void set_restart_starter(RestartStarter starter);

}  // namespace qm
