// SIGTERM and SIGINT (a session that ends, a Ctrl+C in the terminal) close
// the launcher as its window's close does: the scripts hear
// "onApplicationExit", the loop ends and the shutdown runs in its order with
// its own time limits, ending in "Exit with code". The handler only writes to
// a pipe that the message loop polls; the loop's thread asks for the close.
// Each signal is caught once: a second one ends the process at once, so a
// shutdown that hangs can still be ended. Main thread only.
#pragma once

// After the message loop is open; false when the pipe cannot be made.
bool install_shutdown_signals();
// Before the message loop closes: the signals' default actions again.
void remove_shutdown_signals();
