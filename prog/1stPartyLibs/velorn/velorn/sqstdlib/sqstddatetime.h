// The script date-time library: process clock, current time and the
// broken-down date in local time or UTC.
#pragma once

#include <velorn.h>

// Sets clock, time and date into the table on top of the stack (left
// there). Returns 0.
SQRESULT sqstd_register_datetimelib(HSQUIRRELVM v);
