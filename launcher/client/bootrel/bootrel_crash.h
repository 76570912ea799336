// Crash reporting of the self-updater: the crash handler (the engine's
// minidump writer and the report program), configured for "Bootrel", and
// the fatal-error callback. Every dump, from a crash, a watchdog hang or the
// fatal path, leaves bootrel.failed and ends the process with exit code 1,
// so the launcher's next start skips the self-update once.
#pragma once

#include "bootrel_settings.h"

namespace bootrel
{
constexpr const char BOOTREL_PRODUCT[] = "Bootrel";
constexpr const char BOOTREL_VERSION[] = "1.0.0.55";

// The settings the crash and fatal hooks read; set before they are installed.
void set_reporting_settings(Settings *s);
Settings *reporting_settings();

// Installs the crash handler; main thread, once.
void init_crash_reporting();
void shutdown_crash_reporting();

// The engine's fatal-error callback: the counter "fatal", the text in a box
// unless in background mode, then a dump whose callback ends the process.
// Returns true (the engine's fatal path goes on) only when no dump could be
// written.
bool on_startup_fatal(const char *message, const char *call_stack, const char *file, int line);
} // namespace bootrel
