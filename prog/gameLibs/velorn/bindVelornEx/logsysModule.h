// The native modules "korvel.memtrace", "korvel.debug" and "korvel.perf":
// log lines, fatal errors, the call stack and the log file name; memory
// statistics of script values and of the process; frame-time figures,
// inert in this system. korvel.debug also carries the log-error
// interceptor registry (logerrInterceptors.h).
#pragma once

#include <sqmodules.h>

namespace bindvelorn
{
// The host's visual log; the default writes "VISUALLOG: %s" at debug level.
extern void (*visual_log_hook)(const char *text);
// The host's console; the default ignores every call.
extern void (*console_print_hook)(const char *text, bool enable);

// Registers the three modules in that order. With `echo` set the logging
// functions also print to the standard output (process-wide, the last
// call's choice).
void vbind_bind_korvel_logsys(SqModules *module_mgr, bool echo);
} // namespace bindvelorn
