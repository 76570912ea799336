// The process-wide registry of log-error interceptors and monitors: script
// functions registered with a list of texts. In this system nothing calls
// them; they are kept, replaced and released as scripts ask.
//
// The registry is an array of records that are never removed: a cleared
// record stays in place, free for the next registration, and counts one more
// generation. A record holds a reference to its function in the VM that
// registered it; when that VM closes, its records are cleared while the VM
// can still release them. All calls come from the registering VM's thread;
// there is no lock.
#pragma once

#include <velorn.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace bindvelorn
{
struct LogerrInterceptorView
{
  bool free;
  bool monitor;
  uint8_t generation;
  std::vector<std::string> patterns; // "" for an empty (null) entry
};

// The records as they stand, in order.
std::vector<LogerrInterceptorView> logerr_interceptor_records();

// Adds register_logerr_interceptor, register_logerr_monitor,
// unregister_logerr_interceptor and clear_logerr_interceptors to the table
// on top of the stack.
void bind_logerr_interceptors(HSQUIRRELVM v);
} // namespace bindvelorn
