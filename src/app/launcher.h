#pragma once

namespace qm {

// The program's entry: runs the engine process when started with the hidden
// worker argument, otherwise the launcher's start-up sequence.
int launcher_main(int argc, char** argv);

}  // namespace qm
