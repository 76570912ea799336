#include "agent_crash.h"

#include "agent_config.h"

#include <binder.h>

#include <ov_file.h>
#include <startup/kvl_cmdline.h>
#include <util/kvl_log.h>

#include <unistd.h>

namespace
{
constexpr int CRASH_EXIT_CODE = 1;

// A fatal error's dump is asked for by the fatal path, which goes on to its
// own exit; every other dump is a crash that ends here.
void onAgentCrashDumped(breakpad::CrashInfo &info)
{
  if (info.requested)
    return;
  debug_write_buffered_log_raw();
  _exit(CRASH_EXIT_CODE);
}
} // namespace

void setupCrashReporting()
{
  breakpad::Configuration cfg;
  cfg.productName = AGENT_PRODUCT_NAME;
  cfg.version = AGENT_VERSION;
  breakpad::Product p;
  // "-quiet" only hides message boxes: the reports still go out.
  p.silent = false;
  p.fullDump = has_cmdline_switch("doublecrashdump");
  p.userAgent = "VT";
  p.dumpFolder = get_log_directory();
  p.logPath = get_log_filename();
  p.senderPath = cfg.getSenderPath();
  // The machine is named by a keyed hash of its id, never by the id itself.
  p.systemId = ov_machine_id().c_str();
  p.crashType = "Exception";
  p.lang = "en-US";
  p.d3dDriver = "<Unknown>";
  p.gpuVendor = "<Unknown>";
  p.afterDumpAlways = onAgentCrashDumped;
  breakpad::init(cfg, static_cast<breakpad::Product &&>(p));
}

void shutdownCrashReporting() { breakpad::shutdown(); }
