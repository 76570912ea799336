// The log and fatal entry points of the engine's lowest libraries, and the
// defaults they have until the kernel installs its own.
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_reportHooks.h>

#include <stdio.h>
#include <stdlib.h>

namespace
{
constexpr int LOG_THREAD_NAME_SIZE = 64;

void drop_log_message(int, const char *, const KorvelSafeArg *, int) {}

void abort_on_fatal_error(const char *file, int line, const char *fmt, const KorvelSafeArg *, int)
{
  fprintf(stderr, "FATAL ERROR:\n%s,%d:\n    %s\n", file ? file : "", line, fmt ? fmt : "");
  abort();
}

// Constant-initialized, so that the defaults hold from the first
// instruction on, whatever the order of static initializers.
KernelReportHooks report_hooks{drop_log_message, abort_on_fatal_error};
thread_local char log_thread_name_text[LOG_THREAD_NAME_SIZE] = "";
} // namespace

bool (*assert_failure_hook)(bool, const char *, int, const char *, const char *, const char *, const KorvelSafeArg *,
  int) = nullptr;

void install_kernel_report_hooks(const KernelReportHooks &hooks) { report_hooks = hooks; }

void log_message(int level, const char *fmt, const KorvelSafeArg *args, int count)
{
  report_hooks.logMessage(level, fmt, args, count);
}

void fatal_error_at(const char *file, int line, const char *fmt, const KorvelSafeArg *args, int count)
{
  report_hooks.fatalErrorAt(file, line, fmt, args, count);
}

void set_log_thread_name(const char *name)
{
  snprintf(log_thread_name_text, sizeof(log_thread_name_text), "%s", name ? name : "");
}

const char *log_thread_name() { return log_thread_name_text; }
