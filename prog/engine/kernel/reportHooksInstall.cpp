// The kernel takes over the log and fatal entry points of memory, the base
// utilities and the OS wrappers while the program loads, ahead of every
// other static initializer, so that nothing those run logs or fails is
// lost. The kernel's link options keep this file in every program that
// links the kernel.
#include "kernelReport.h"

#include <util/kvl_fatal.h>
#include <util/kvl_reportHooks.h>

namespace
{
struct KernelReportHooksInstaller
{
  KernelReportHooksInstaller()
  {
    install_kernel_report_hooks({kernel_log_message, kernel_fatal_error_at});
    assert_failure_hook = report_assert_failure;
  }
};
__attribute__((init_priority(101))) KernelReportHooksInstaller kernel_report_hooks_installer;
} // namespace

// Named in the kernel's link options.
extern "C" const int kvl_kernel_report_hooks_linked = 1;
