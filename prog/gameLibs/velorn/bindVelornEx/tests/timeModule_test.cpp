// korvel.time against Python's calendar.timegm and time.mktime and against
// date(1), in three time zones (two with daylight-saving gaps).
#include "korvelScriptVm.h"

#include <tempDir.h>
#include <wholeFile.h>

#include <util/kvl_timeBase.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

namespace
{
// Puts the process into a time zone for one scope. tzset makes the C library read TZ again after
// each change, and the destructor leaves TZ unset, which means the system's default zone. Programs
// started within the scope inherit the zone too.
struct ZoneGuard
{
  explicit ZoneGuard(const char *zone)
  {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard()
  {
    unsetenv("TZ");
    tzset();
  }
};

// Times around the zones' daylight-saving changes and the 2038 boundary.
const long long TIMES[] = {0, 946684800, 1616893200, 1616896800, 1635641999, 1635645600, 1615705200, 1636264800,
  2147483647, 2147483648LL, 4102444800LL, -86400};
// Calendar tables (year, month from 0, day, hour, min, sec), gaps and
// repeated hours included; the local table of an hour that repeats takes
// the C library's choice (daylight saving undecided), as Python's does.
const int TABLES[][6] = {{2021, 2, 28, 2, 30, 0}, {2021, 2, 14, 2, 30, 0}, {2021, 9, 31, 2, 30, 0},
  {2021, 10, 7, 1, 30, 0}, {2000, 0, 1, 0, 0, 0}, {2024, 1, 29, 23, 59, 59}, {1970, 0, 1, 0, 0, 0}};
// Goes unchanged to format_unixtime and to date(1), so it may hold only conversions that both
// know, and no single quote, since the shell command quotes it with those.
const char *FORMAT = "%Y-%m-%d %H:%M:%S %Z %a %j";
} // namespace

// For each zone one script and one Python program grow side by side, a line in one for a line in
// the other, and run once at the end. The outputs are compared as a whole, so both must print the
// same fields in the same order.
TEST(KorvelTime, ConversionsMatchPythonAndDateInSeveralZones)
{
  for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York"})
  {
    SCOPED_TRACE(zone);
    // Has to stand before the commands below, because date and python3 take their zone from the TZ
    // they inherit.
    ZoneGuard tz(zone);
    std::string script = "let t = require(\"korvel.time\")\n";
    std::string python = "import calendar, time\n";
    // Collects the lines of date(1). The script prints its formatted times before its tables,
    // which is why they have a loop of their own and come first in the expected text.
    std::string want_date;
    for (long long ts : TIMES)
    {
      const std::string n = std::to_string(ts);
      script += "println(t.format_unixtime(\"" + std::string(FORMAT) + "\", " + n + "))\n";
      want_date += command_output("date -d @" + n + " +'" + FORMAT + "'");
    }
    for (long long ts : TIMES)
    {
      const std::string n = std::to_string(ts);
      // The braces give each time its own scope, so that u and l can be declared again for the
      // next one.
      script += "{\nlet u = t.unixtime_to_utc_timetbl(" + n + ")\nlet l = t.unixtime_to_local_timetbl(" + n + ")\n";
      script += "println(u.year, u.month, u.day, u.hour, u.min, u.sec, u.dayOfWeek, "
                "l.year, l.month, l.day, l.hour, l.min, l.sec, l.dayOfWeek, "
                "t.utc_timetbl_to_unixtime(u), t.local_timetbl_to_unixtime(l))\n}\n";
      // Python counts months from 1 and weekdays from Monday as 0, the module months from 0 and
      // weekdays from Sunday as 0: Sunday is 6 in Python, and (6 + 1) % 7 is 0. The local tuple
      // gives up its daylight-saving flag for -1, so the C library has to decide it, as it does
      // for a script table that has no such field.
      python += "u = time.gmtime(" + n + "); l = time.localtime(" + n + ")\n"
                "print(u.tm_year, u.tm_mon - 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, (u.tm_wday + 1) % 7, "
                "l.tm_year, l.tm_mon - 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, (l.tm_wday + 1) % 7, "
                "calendar.timegm(u), int(time.mktime(tuple(l)[:8] + (-1,))))\n";
    }
    for (auto &f : TABLES)
    {
      char tbl[160], tup[160];
      snprintf(tbl, sizeof(tbl), "{year = %d, month = %d, day = %d, hour = %d, min = %d, sec = %d}", f[0], f[1], f[2],
        f[3], f[4], f[5]);
      // Python's tuples take the month from 1; mktime normalises as C does.
      snprintf(tup, sizeof(tup), "(%d, %d, %d, %d, %d, %d, 0, 0, -1)", f[0], f[1] + 1, f[2], f[3], f[4], f[5]);
      // The same table is read once as UTC and once as local time, so a daylight-saving gap
      // matters only for the second number.
      script += std::string("println(t.utc_timetbl_to_unixtime(") + tbl + "), t.local_timetbl_to_unixtime(" + tbl + "))\n";
      python += std::string("print(calendar.timegm(") + tup + "), int(time.mktime(" + tup + ")))\n";
    }
    KorvelScriptVm vm;
    const std::string got = vm.runText(script);
    const TempDir dir("korvel_time");
    const std::string py_file = dir.file("check.py");
    FILE *f = fopen(py_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(python.c_str(), f);
    fclose(f);
    EXPECT_EQ(got, want_date + command_output("python3 " + py_file));
  }
}

TEST(KorvelTime, TablesTakeDefaultsAndOutOfRangeTimesRaise)
{
  // With UTC the local conversions have fixed results: an empty table gives 0, which is the start
  // of 1970.
  ZoneGuard tz("UTC");
  KorvelScriptVm vm;
  // A missing, null or non-numeric field takes its default and a fraction is cut: day 5.9 is day
  // 5, four days or 345600 seconds after 946684800. Month 12 of 2023 carries over into January
  // 2024. The longest formatted result is 63 characters: 59 digits and a four-digit year fit,
  // while 60 digits and the year give an empty string. A time out of range gives an empty string
  // when formatted but raises an error when turned into a table.
  EXPECT_EQ(vm.runText(R"(
    let t = require("korvel.time")
    println(t.local_timetbl_to_unixtime({}), t.utc_timetbl_to_unixtime({year = 2000, month = 0, day = 1}))
    println(t.utc_timetbl_to_unixtime({year = 2000, day = 5.9}), t.utc_timetbl_to_unixtime({year = 2000, day = "x"}))
    println(t.utc_timetbl_to_unixtime({year = 2000, day = 1, dayOfWeek = 3, hour = null}))
    println(t.utc_timetbl_to_unixtime({year = 2023, month = 12, day = 1}), t.utc_timetbl_to_unixtime({year = 2024, month = 1}))
    println(t.format_unixtime("%Y", 0), t.format_unixtime("", 0) == "", t.format_unixtime("%Y", 1.9e9))
    println(t.format_unixtime("012345678901234567890123456789012345678901234567890123456789%Y", 0) == "")
    println(t.format_unixtime("01234567890123456789012345678901234567890123456789012345678%Y", 0))
    println(t.format_unixtime("%Y", 0x7fffffffffffffff) == "")
    try t.unixtime_to_utc_timetbl(0x7fffffffffffffff) catch (e) println(e)
    try t.unixtime_to_local_timetbl(0x7fffffffffffffff) catch (e) println(e)
    try t.format_unixtime(1, 0) catch (e) println(e)
    try t.get_time_usec("x") catch (e) println(e)
  )"),
    "0 946684800\n"
    "947030400 946684800\n"
    "946684800\n"
    "1704067200 1706745600\n"
    "1970 true 2030\n"
    "true\n"
    "012345678901234567890123456789012345678901234567890123456781970\n"
    "true\n"
    "time out of range\n"
    "time out of range\n"
    "Wrong argument type, expected 'string', got 'integer'\n"
    "Wrong argument type, expected 'integer', got 'string'\n");
}

namespace
{
// The clock of the test below. It moves only when the script calls advance, so the differences are
// exact and do not depend on how fast the test runs.
int64_t fake_ticks = 0;
int64_t fake_tick_source() { return fake_ticks; }
} // namespace

TEST(KorvelTime, ClocksFollowTheTickSourceAndMicrosecondsWrap)
{
  fake_ticks = 1000000;
  // A million ticks per second make one tick a microsecond, so 1500000 ticks read as 1500
  // milliseconds.
  set_time_tick_source(fake_tick_source, 1000000);
  KorvelScriptVm vm;
  // The second advance brings the distance from start to 2147483648, one more than a signed 32-bit
  // integer holds, so get_time_usec wraps to -2147483648.
  const std::string script = R"(
    let t = require("korvel.time")
    let start = t.ref_time_ticks()
    let ms = t.get_time_msec()
    ::advance(1500000)
    println(t.ref_time_ticks() - start, t.get_time_msec() - ms, t.get_time_usec(start), t.get_time_usec(start.tofloat()))
    ::advance(2147483648 - 1500000)
    println(t.get_time_usec(start))
  )";
  sq_pushroottable(vm.v);
  sq_pushstring(vm.v, "advance", -1);
  // Index 1 of a native call is the `this` object, so the argument is at 2. Returning 0 tells the
  // VM that no value was pushed. The lambda captures nothing, as a native function pointer
  // requires, and reaches the clock through the namespace variable.
  sq_newclosure(vm.v, [](HSQUIRRELVM v) -> SQInteger {
    SQInteger n;
    sq_getinteger(v, 2, &n);
    fake_ticks += n;
    return 0;
  }, 0);
  // Takes the name and the closure off the stack and stores them in the root table, which lies
  // third from the top; the pop below then removes the table itself.
  sq_newslot(vm.v, -3, SQFalse);
  sq_pop(vm.v, 1);
  EXPECT_EQ(vm.runText(script), "1500000 1500 1500000 1500000\n-2147483648\n");
  // Removes the fake source, or tests that run later would see a clock that stands still.
  set_time_tick_source(nullptr, 0);
}
