// korvel.time: the engine's monotonic clocks, the wall clock in seconds
// since 1970, strftime formatting and calendar tables in local time or UTC.
#pragma once

class SqModules;

namespace bindvelorn
{
void bind_korvel_time(SqModules *modules);
}
