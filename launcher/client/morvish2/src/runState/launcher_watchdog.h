// The launcher's watchdog as every part of the launcher reaches it: the
// start-up makes it, the loop, the shutdown and long waits ping it, and the
// download loader's stop raises its limit. Main thread only.
#pragma once

class OvWatchdog;

// Null before the start-up made it and after the shutdown released it.
OvWatchdog *launcher_watchdog();
void set_launcher_watchdog(OvWatchdog *watchdog);
// Nothing without a watchdog.
void ping_watchdog();
