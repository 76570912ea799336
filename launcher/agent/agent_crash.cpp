#include "agent_crash.h"

#include "agent_config.h"

#include <binder.h>
#include <crashProduct.h>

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
  breakpad::Product p = program_crash_product(cfg);
  p.fullDump = has_cmdline_switch("doublecrashdump");
  p.afterDumpAlways = onAgentCrashDumped;
  breakpad::init(cfg, static_cast<breakpad::Product &&>(p));
}

void shutdownCrashReporting() { breakpad::shutdown(); }
