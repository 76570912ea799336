// The kernel's log writer and fatal sequence, as it installs them behind
// the report entry points of the libraries below it (util/kvl_reportHooks.h).
#pragma once

#include <util/kvl_safeArg.h>

// Writes one record to the debug log (log_message's contract).
void kernel_log_message(int level, const char *fmt, const KorvelSafeArg *args, int count);
// Records the location and the call stack, then runs fatal_error.
void kernel_fatal_error_at(const char *file, int line, const char *fmt, const KorvelSafeArg *args, int count);
