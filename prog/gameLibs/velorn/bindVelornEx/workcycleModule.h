// korvel.workcycle: deferred calls (run at the next update of their VM) and
// timers (after a number of seconds, once or repeatedly) on the VM's thread,
// and sleep. One record per registered VM; the host drives it.
#pragma once

#include <velorn.h>

class SqModules;

namespace bindvelorn
{
// Registers the module and creates the VM's record (on another thread than
// the main one, a delayed action creates it on the main thread).
void bind_korvel_workcycle(SqModules *modules, bool auto_update, const char *vm_name);
// Runs the VM's deferred calls, then its timers; a VM without a record is
// ignored. Main thread (the VM's).
void update_workcycle(HSQUIRRELVM v);
// Drops the VM's record without calling anything.
void clear_workcycle(HSQUIRRELVM v);
// Milliseconds until the VM has something to run (0: a deferred call is
// queued or a timer is due), -1 when nothing can run any more (timers with
// a time that is not a number never come due).
int workcycle_next_due_msec(HSQUIRRELVM v);
} // namespace bindvelorn
