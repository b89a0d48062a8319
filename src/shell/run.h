#pragma once

namespace kestrino {

// The whole life of the process: logging, the fatal-error hook, the application context built on
// its own thread, then the window's event loop. Returns the exit code.
int run(int argc, char** argv);

}  // namespace kestrino
