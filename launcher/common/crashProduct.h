// What the self-updater's and the agent's crash reports say of the program
// and the machine before their own choices (dump handlers, fatal paths).
#pragma once

#include <binder.h>

// The report's product as both programs fill it: reports go out even under
// "-quiet" (it hides message boxes only), the dump and the log are those of
// the program's log folder, and the machine is named by the keyed hash of
// its id, never by the id itself.
breakpad::Product program_crash_product(const breakpad::Configuration &cfg);
