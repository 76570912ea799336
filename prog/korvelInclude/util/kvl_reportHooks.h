// How the engine's lowest libraries reach the kernel's debug log and fatal
// sequence.
//
// Memory, the base utilities and the OS wrappers lie below the kernel, yet
// they log and fail: their log_message, fatal_error_at and
// assert_failure_hook land here, and the kernel, when the program links it,
// installs its log writer and fatal sequence behind them before any other
// static initializer of the program runs. Without the kernel, log lines are
// dropped, a failed assertion is ignored, and a fatal error prints its
// place and message template to stderr and aborts.
#pragma once

#include <util/kvl_safeArg.h>

struct KernelReportHooks
{
  void (*logMessage)(int level, const char *fmt, const KorvelSafeArg *args, int count);
  void (*fatalErrorAt)(const char *file, int line, const char *fmt, const KorvelSafeArg *args, int count);
};

// For the kernel, once, while the program loads (no other thread runs yet).
void install_kernel_report_hooks(const KernelReportHooks &hooks);

// The name set_log_thread_name gave the calling thread; "" until named.
const char *log_thread_name();
