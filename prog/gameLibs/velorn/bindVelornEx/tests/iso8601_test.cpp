/*
 * Checks the script functions that turn ISO 8601 stamps into numbers and back. Each body runs in a
 * script VM with the module loaded as iso, and what it prints is compared with fixed text or with
 * the output of a Python program that does the same arithmetic.
 */
#include "sysmodReference.h"
#include "sysmodScriptRun.h"

#include <iso8601Module.h>

namespace
{
std::string run_iso(const std::string &body)
{
  SysmodScriptRun run([](SqModules *m) { bindvelorn::bind_korvel_iso8601(m); });
  return run("let iso = require(\"korvel.iso8601\")\n" + body);
}

TEST(Iso8601Module, EdgeCases)
{
  // Parsing gives null for the epoch itself, just as for an earlier date or for text that is no
  // date. Whole seconds drop the fraction, so 1.999 s parses as 1.
  struct Case
  {
    const char *expr, *expected;
  } cases[] = {
    {"iso.parse_msec(\"1970-01-01T00:00:00Z\")", "null"},
    {"iso.parse_msec(\"1969-12-31T23:59:59Z\")", "null"},
    {"iso.parse_msec(\"not a date\")", "null"},
    {"iso.parse_unix_time(\"1970-01-01T00:00:01.999Z\")", "1"},
    {"iso.parse_msec(\"1970-01-01T00:00:01.999Z\")", "1999"},
    {"iso.format_msec(-5)", "1970-01-01T00:00:00Z"},
    {"iso.format_msec(0)", "1970-01-01T00:00:00Z"},
    {"iso.format_msec(1500)", "1970-01-01T00:00:01.500Z"},
    {"iso.format_unix_time(1)", "1970-01-01T00:00:01Z"},
    // A stamp whose milliseconds do not fit 64 bits formats as 0 does.
    {"iso.format_unix_time(0x7FFFFFFFFFFFFFFF)", "1970-01-01T00:00:00Z"},
    {"iso.format_unix_time(-0x7FFFFFFFFFFFFFFF)", "1970-01-01T00:00:00Z"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run_iso(std::string("println(") + c.expr + ")"), std::string(c.expected) + "\n") << c.expr;
}

// Round trips of stamps spread over the years against Python's datetime.
TEST(Iso8601Module, AgreesWithPythonDatetime)
{
  const char *python = "import datetime\n"
                       "for i in range(1, 40):\n"
                       "  ms = i * 82763117831 + (i * 37) % 1000 * (i % 2)\n"
                       "  d = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=ms)\n"
                       "  s = d.strftime('%Y-%m-%dT%H:%M:%S') + ('.%03dZ' % (ms % 1000) if ms % 1000 else 'Z')\n"
                       "  print(ms, s, ms // 1000)\n";
  // Must print the same three columns as the Python program. For i = 1, ms is 82763117831 + 37 =
  // 82763117868, which is 1972-08-15T21:45:17.868Z and 82763117 whole seconds; from i = 26 on the
  // seconds no longer fit a signed 32-bit integer.
  std::string script = "for (local i = 1; i < 40; i++) {\n"
                       "  let ms = i * 82763117831 + (i * 37) % 1000 * (i % 2)\n"
                       "  let s = iso.format_msec(ms)\n"
                       "  assert(iso.parse_msec(s) == ms)\n"
                       "  println(ms, s, iso.parse_unix_time(s))\n}\n";
  EXPECT_EQ(run_iso(script), run_reference(std::string("python3 -c \"") + python + "\""));
}
} // namespace
