/*
 * Gives scripts the engine's clocks and conversions between seconds since 1970, text and calendar
 * tables. The natives read their arguments from the VM stack, where `this` sits at 1 and the first
 * argument at 2, push one value and return 1. The table conversions run through two shared
 * helpers, push_timetbl and read_timetbl, which agree on slot names and ranges, so a table made by
 * one can be read by the other. No state is kept between calls.
 */
#include "timeModule.h"

#include "korvelModuleArgs.h"

#include <sqstdaux.h>
#include <util/kvl_timeBase.h>

#include <iterator>
#include <time.h>

namespace
{
// strftime's room: a longer result gives "".
constexpr size_t FORMAT_BUFFER = 64;

SQInteger ref_time_ticks_fn(HSQUIRRELVM v)
{
  sq_pushinteger(v, ref_time_ticks());
  return 1;
}

// The difference is a 32-bit number: it wraps after about 35 minutes.
SQInteger get_time_usec_fn(HSQUIRRELVM v)
{
  int64_t ticks;
  if (!bindvelorn::get_int_arg(v, 2, &ticks))
    return SQ_ERROR;
  // The casts keep the low 32 bits and read them as signed: 3000000000 microseconds come out as
  // -1294967296.
  sq_pushinteger(v, int32_t(uint32_t(uint64_t(get_time_usec_since(ticks)))));
  return 1;
}

SQInteger get_time_msec_fn(HSQUIRRELVM v)
{
  sq_pushinteger(v, get_time_msec());
  return 1;
}

SQInteger get_local_unixtime(HSQUIRRELVM v)
{
  sq_pushinteger(v, int64_t(time(nullptr)));
  return 1;
}

SQInteger format_unixtime(HSQUIRRELVM v)
{
  const char *fmt;
  int64_t t;
  if (!bindvelorn::get_string_arg(v, 2, &fmt) || !bindvelorn::get_int_arg(v, 3, &t))
    return SQ_ERROR;
  const time_t tt = time_t(t);
  struct tm tm;
  char buf[FORMAT_BUFFER];
  // When there is no local time or the text does not fit, n is 0 and buf may hold garbage; pushing
  // with an explicit length keeps it from being read.
  const size_t n = localtime_r(&tt, &tm) ? strftime(buf, sizeof(buf), fmt, &tm) : 0;
  sq_pushstring(v, buf, SQInteger(n));
  return 1;
}

SQRESULT push_timetbl(HSQUIRRELVM v, bool utc)
{
  SQInteger ts;
  sq_getinteger(v, 2, &ts);
  const time_t tt = time_t(ts);
  struct tm tm;
  if (!(utc ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm)))
    return sq_throwerror(v, "time out of range");
  sq_newtable(v);
  // The year is full but the month stays 0-based: ts 0 in UTC gives year 1970, month 0, day 1 and
  // dayOfWeek 4, a Thursday.
  const struct
  {
    const char *name;
    int value;
  } slots[] = {{"year", tm.tm_year + 1900}, {"month", tm.tm_mon}, {"day", tm.tm_mday}, {"hour", tm.tm_hour},
    {"min", tm.tm_min}, {"sec", tm.tm_sec}, {"dayOfWeek", tm.tm_wday}};
  for (auto &s : slots)
    bindvelorn::set_int_slot(v, s.name, s.value);
  return 1;
}

SQInteger unixtime_to_local_timetbl(HSQUIRRELVM v) { return push_timetbl(v, false); }
SQInteger unixtime_to_utc_timetbl(HSQUIRRELVM v) { return push_timetbl(v, true); }

// A slot as an integer: missing or not a number gives the default, floats
// are truncated toward zero.
int timetbl_field(HSQUIRRELVM v, const char *name, int def)
{
  int r = def;
  if (bindvelorn::get_slot(v, 2, name))
  {
    const SQObjectType t = sq_gettype(v, -1);
    SQInteger n;
    if ((t == OT_INTEGER || t == OT_FLOAT) && sq_getinteger(v, -1, &n) >= 0)
      r = int(n);
    // A found slot leaves its value on the stack; the pop balances it, since read_timetbl makes
    // six lookups in a row.
    sq_pop(v, 1);
  }
  return r;
}

struct tm read_timetbl(HSQUIRRELVM v)
{
  struct tm tm = {};
  tm.tm_year = timetbl_field(v, "year", 1970) - 1900;
  tm.tm_mon = timetbl_field(v, "month", 0);
  tm.tm_mday = timetbl_field(v, "day", 1);
  tm.tm_hour = timetbl_field(v, "hour", 0);
  tm.tm_min = timetbl_field(v, "min", 0);
  tm.tm_sec = timetbl_field(v, "sec", 0);
  return tm;
}

SQInteger local_timetbl_to_unixtime(HSQUIRRELVM v)
{
  struct tm tm = read_timetbl(v);
  tm.tm_isdst = -1; // the C library decides on daylight saving
  // mktime brings fields into range, so month 12 means January of the next year.
  sq_pushinteger(v, int64_t(mktime(&tm)));
  return 1;
}

SQInteger utc_timetbl_to_unixtime(HSQUIRRELVM v)
{
  struct tm tm = read_timetbl(v);
  sq_pushinteger(v, int64_t(timegm(&tm)));
  return 1;
}

// The counts include `this`: 3 stands for `this`, the format and the time.
const bindvelorn::PlainNative time_plains[] = {
  {"ref_time_ticks", ref_time_ticks_fn, 1},
  {"get_time_usec", get_time_usec_fn, 2},
  {"get_time_msec", get_time_msec_fn, 1},
  {"get_local_unixtime", get_local_unixtime, 1},
  {"format_unixtime", format_unixtime, 3},
};
// These natives do not test the type of their argument themselves, so they rest on the declared
// signatures.
const SQStdNativeDecl time_decls[] = {
  {unixtime_to_local_timetbl, "unixtime_to_local_timetbl(ts: int): table"},
  {local_timetbl_to_unixtime, "local_timetbl_to_unixtime(localTimeTbl: table): int"},
  {unixtime_to_utc_timetbl, "unixtime_to_utc_timetbl(ts: int): table"},
  {utc_timetbl_to_unixtime, "utc_timetbl_to_unixtime(utcTimeTbl: table): int"},
};
} // namespace

void bindvelorn::bind_korvel_time(SqModules *modules)
{
  register_module(modules, "korvel.time", time_decls, int(std::size(time_decls)), time_plains,
    int(std::size(time_plains)));
}
