// The script debug library: error handler and debug hook, call-frame
// information and locals, the call-stack report, the script watchdog,
// function signatures and doc strings, the collector and a description of
// the build.
#pragma once

#include <velorn.h>

// Binds the functions into the table on top of the stack (left there) and
// installs the library's watchdog hook on a VM that has none. Returns 0.
SQRESULT sqstd_register_debuglib(HSQUIRRELVM v);

// The library's watchdog: a kick starts a new period and answers true; a
// check answers whether the time since the last kick is within the
// timeout (always, with the timeout 0), and a check that finds the time up
// also starts the next period. The state is the shared state's.
bool sqstd_debuglib_watchdog(HSQUIRRELVM v, bool kick);
