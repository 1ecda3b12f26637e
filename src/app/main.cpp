/*
 * Hands the process arguments to the launcher and returns its exit code.
 */
#include "app/launcher.h"

int main(int argc, char** argv) { return qm::launcher_main(argc, argv); }
