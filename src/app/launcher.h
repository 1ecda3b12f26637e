#pragma once

namespace qm {

// The program's entry: the launcher's start-up sequence. Returns the
// process exit code.
int launcher_main(int argc, char** argv);

}  // namespace qm
