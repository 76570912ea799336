// The system and date-time libraries as scripts call them: environment,
// shell commands and their exit codes, file removal and renaming, the CPU
// clock's scale and the broken-down dates.
#include "library_caller.h"

#include <sqstddatetime.h>
#include <sqstdsystem.h>
#include <tempDir.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
struct SystemLib : ::testing::Test
{
  LibraryCaller lib{sqstd_register_systemlib};
};

TEST_F(SystemLib, EnvironmentVariablesAreReadAndSet)
{
  unsetenv("VELORN_TEST_UNSET");
  EXPECT_EQ(lib.text("getenv", {"VELORN_TEST_UNSET"}), "null");
  EXPECT_EQ(lib.text("setenv", {"VELORN_TEST_A", "1"}), "null");
  EXPECT_EQ(lib.text("getenv", {"VELORN_TEST_A"}), "1");
  EXPECT_STREQ(getenv("VELORN_TEST_A"), "1"); // the process's own environment
  EXPECT_EQ(lib.text("setenv", {"VELORN_TEST_A", ""}), "null");
  EXPECT_EQ(lib.text("getenv", {"VELORN_TEST_A"}), "");
  EXPECT_EQ(lib.text("setenv", {"", "x"}), "error: setenv() failed");
  EXPECT_EQ(lib.text("setenv", {"A=B", "x"}), "error: setenv() failed");
  unsetenv("VELORN_TEST_A");
}

TEST_F(SystemLib, SystemReturnsTheCommandsExitCode)
{
  struct Case
  {
    const char *cmd;
    const char *code;
  } cases[] = {
    {"exit 3", "3"},
    {"true", "0"},
    {"exit 255", "255"},
    {"kill -9 $$", "137"}, // ended by a signal: 128 plus its number, as the shell says
    {"no_such_command_velorn 2>/dev/null", "127"},
    {"test \"$VELORN_TEST_CMD\" = seen", "0"}, // the environment setenv changed
  };
  lib.text("setenv", {"VELORN_TEST_CMD", "seen"});
  for (const Case &c : cases)
    EXPECT_EQ(lib.text("system", {c.cmd}), c.code) << c.cmd;
  unsetenv("VELORN_TEST_CMD");
  EXPECT_EQ(lib.text("system", {5}), "error: parameter 1 of 'system' has an invalid type 'integer' ; expected: 'string'");
}

TEST_F(SystemLib, RemoveAndRenameChangeTheFolderOrRaise)
{
  TempDir dir;
  std::string a = dir.write("a", "text"), b = dir.file("b"), missing = dir.file("missing");
  EXPECT_EQ(lib.text("rename", {a, b}), "null");
  EXPECT_FALSE(std::filesystem::exists(a));
  std::ifstream in(b);
  std::string moved;
  in >> moved;
  EXPECT_EQ(moved, "text");
  EXPECT_EQ(lib.text("rename", {a, b}), "error: rename() failed");
  EXPECT_EQ(lib.text("rename", {b, dir.file("no_folder/b")}), "error: rename() failed");
  EXPECT_EQ(lib.text("remove", {b}), "null");
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_EQ(lib.text("remove", {missing}), "error: remove() failed");
  std::filesystem::create_directory(dir.file("empty"));
  EXPECT_EQ(lib.text("remove", {dir.file("empty")}), "null"); // C's remove takes empty folders too
}

struct DateTimeLib : ::testing::Test
{
  LibraryCaller lib{sqstd_register_datetimelib};

  // sec min hour day month year wday yday of the table on top.
  std::string fields()
  {
    std::string out;
    for (const char *k : {"sec", "min", "hour", "day", "month", "year", "wday", "yday"})
    {
      out += std::to_string(lib.field(k));
      out += ' ';
    }
    out.pop_back();
    return out;
  }
  std::string date(std::initializer_list<LibArg> args) { return lib.call("date", args) ? fields() : lib.error; }
};

TEST_F(DateTimeLib, DateBreaksTimesDownInUtc)
{
  struct Case
  {
    long long time;
    const char *fields;
  } cases[] = {
    {0, "0 0 0 1 0 1970 4 0"},
    {951782400, "0 0 0 29 1 2000 2 59"}, // a leap day
    {-1, "59 59 23 31 11 1969 3 364"},
    {4102444800, "0 0 0 1 0 2100 5 0"},
    {1700000000, "20 13 22 14 10 2023 2 317"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(date({c.time, 'u'}), c.fields) << c.time;
  EXPECT_EQ(date({1LL << 62, 'u'}), "crt api failure");
  EXPECT_EQ(date({1LL << 62}), "crt api failure");
}

// The zone is the TZ of the moment of the call, so a script's setenv
// takes effect; every format but 'u' means local time.
TEST_F(DateTimeLib, DateInLocalTimeFollowsTheZoneOfTheCall)
{
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "EAST-3", 1);
  std::string east = date({0, 'l'}), other = date({0, 'x'});
  setenv("TZ", "WEST+5", 1);
  std::string west = date({0});
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(east, "0 0 3 1 0 1970 4 0");
  EXPECT_EQ(other, east);
  EXPECT_EQ(west, "0 0 19 31 11 1969 3 364");
}

std::string local_fields(time_t t)
{
  tm d;
  localtime_r(&t, &d);
  char buf[96];
  snprintf(buf, sizeof(buf), "%d %d %d %d %d %d %d %d", d.tm_sec, d.tm_min, d.tm_hour, d.tm_mday, d.tm_mon,
    d.tm_year + 1900, d.tm_wday, d.tm_yday);
  return buf;
}

TEST_F(DateTimeLib, DateWithoutArgumentsIsNowInLocalTime)
{
  time_t before = time(nullptr);
  std::string now = date({});
  time_t after = time(nullptr);
  EXPECT_TRUE(now == local_fields(before) || now == local_fields(after)) << now;
}

TEST_F(DateTimeLib, TimeIsEpochSecondsAndClockIsCpuSeconds)
{
  ASSERT_TRUE(lib.call("time", {}));
  SQInteger t = 0;
  sq_getinteger(lib.vm(), -1, &t);
  EXPECT_LE(std::llabs(t - (long long)time(nullptr)), 2);

  // Burn about 0.2 s of CPU time; the script clock must count it in
  // seconds, as the C runtime's clock divided by its ticks per second.
  clock_t start = clock();
  volatile double sink = 0;
  while (clock() - start < CLOCKS_PER_SEC / 5)
    sink = sink + 1;
  ASSERT_TRUE(lib.call("clock", {}));
  SQFloat script_clock = 0;
  sq_getfloat(lib.vm(), -1, &script_clock);
  double c_clock = double(clock()) / CLOCKS_PER_SEC;
  EXPECT_GE(script_clock, 0.2f);
  EXPECT_NEAR(script_clock, c_clock, 0.05);
}
} // namespace
