/*
 * Builds the crash reporter's product from fixed values, the program's log paths, the machine id
 * and the sender path of the configuration.
 */
#include "crashProduct.h"

#include <ov_file.h>
#include <util/kvl_log.h>

breakpad::Product program_crash_product(const breakpad::Configuration &cfg)
{
  breakpad::Product p;
  p.silent = false;
  p.userAgent = "VT";
  p.dumpFolder = get_log_directory();
  p.logPath = get_log_filename();
  p.senderPath = cfg.getSenderPath();
  p.systemId = ov_machine_id().c_str();
  p.crashType = "Exception";
  p.lang = "en-US";
  p.d3dDriver = "<Unknown>";
  p.gpuVendor = "<Unknown>";
  return p;
}
