// Times are the C runtime's 64-bit seconds since the Unix epoch; a date is
// a new table of integers in the order of the C runtime's broken-down time.
#include "sqstddatetime.h"
#include "sqstdaux.h"

#include <time.h>

namespace
{
SQInteger datetime_clock(HSQUIRRELVM v)
{
  sq_pushfloat(v, SQFloat(double(clock()) / CLOCKS_PER_SEC));
  return 1;
}

SQInteger datetime_time(HSQUIRRELVM v)
{
  sq_pushinteger(v, SQInteger(time(nullptr)));
  return 1;
}

void set_field(HSQUIRRELVM v, const SQChar *name, SQInteger value)
{
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  sq_newslot(v, -3, SQFalse);
}

SQInteger datetime_date(HSQUIRRELVM v)
{
  SQInteger nargs = sq_gettop(v);
  SQInteger t = 0, format = 'l';
  if (nargs >= 2)
    sq_getinteger(v, 2, &t);
  else
    t = SQInteger(time(nullptr));
  if (nargs >= 3)
    sq_getinteger(v, 3, &format);
  time_t when = time_t(t);
  tm date;
  bool converted;
  if (format == 'u')
    converted = gmtime_r(&when, &date) != nullptr;
  else
  {
    // The zone is read again, so that a TZ the script set takes effect.
    tzset();
    converted = localtime_r(&when, &date) != nullptr;
  }
  if (!converted)
    return sq_throwerror(v, "crt api failure");
  sq_newtable(v);
  set_field(v, "sec", date.tm_sec);
  set_field(v, "min", date.tm_min);
  set_field(v, "hour", date.tm_hour);
  set_field(v, "day", date.tm_mday);
  set_field(v, "month", date.tm_mon);
  set_field(v, "year", SQInteger(date.tm_year) + 1900);
  set_field(v, "wday", date.tm_wday);
  set_field(v, "yday", date.tm_yday);
  return 1;
}

const SQStdNativeDecl datetime_functions[] = {
  {datetime_clock, "fastcall clock(): float", "Returns CPU time used by the process in seconds"},
  {datetime_time, "fastcall time(): int", "Returns the current time as seconds since the Unix epoch"},
  {datetime_date, "date([time: int, format: int]): table",
    "Returns a table with date fields (sec,min,hour,day,month,year,wday,yday); format 'l' for local, 'u' for UTC"},
};
} // namespace

SQRESULT sqstd_register_datetimelib(HSQUIRRELVM v)
{
  sqstd_add_functions(v, datetime_functions);
  return SQ_OK;
}
