/*
 * Drives the profiler through scripts in real VMs and judges it by the captured log, the saved
 * file and the values scripts print. A fake clock that advances on every reading makes each
 * measured call last a known minimum, so no test depends on the machine's speed. The profile is
 * shared by the whole process, so the tests end by asking for a stop, which completes when the
 * calling chunk returns. The cases cover counting and merging, empty profiles, slow calls, a
 * foreign hook, two VMs and file output.
 */
#include <scriptProfiler.h>

#include <logCapture.h>
#include <tempDir.h>
#include <sysmodReference.h>
#include <sysmodScriptRun.h>

#include <osApiWrappers/kvl_basePath.h>
#include <util/kvl_timeBase.h>

#include <fstream>
#include <stdlib.h>

namespace
{
// Every reading of the clock is 250 us after the one before.
int64_t fake_ticks()
{
  static int64_t t = 0;
  return t += 250;
}

class ProfilerTest : public ::testing::Test
{
protected:
  // At 1000000 ticks per second one tick is a microsecond, so the 250 ticks of a reading are 250
  // us. The destructor takes the fake source out again, as it is set globally.
  ProfilerTest() { set_time_tick_source(fake_ticks, 1000000); }
  ~ProfilerTest() override { set_time_tick_source(nullptr, 0); }

  static void registrar(SqModules *m) { scriptprofile::bind_profiler(m->getVM(), m); }
  SysmodScriptRun run{registrar};
  LogCapture log;
};

// Profiling takes effect for the calls the host makes after start, so each
// test starts in one run of a VM that stays open and calls in the next.
const char CALLS[] = "::p <- require(\"korvel.profiler\")\n"
                     "::leaf <- function leaf(x) { return x + 1 }\n"
                     "::outer <- function outer(n) { local s = 0; for (local i = 0; i < n; i++) s += ::leaf(i); return s }\n"
                     "::first <- function dup() { return 1 }\n"
                     "::second <- function dup() { return 2 }\n";

// The lines of the last dump in the log, without the header.
std::vector<std::string> dumped_lines(const std::string &log)
{
  size_t at = log.rfind("Velorn Profiler Dump:\n");
  size_t end = log.find("\nEnd of Dump", at);
  if (at == std::string::npos || end == std::string::npos)
    return {};
  // The text starts at the dump's title, so two lines are dropped: the title and the column
  // header. The last line left is "Time profiled".
  std::vector<std::string> lines = split_lines(log.substr(at, end - at));
  return std::vector<std::string>(lines.begin() + std::min<size_t>(2, lines.size()), lines.end());
}

// Counts fields from 0 and strips the padding on the left: 1 is the name, 6 the call count. The
// field must hold something other than spaces, or substr throws on npos.
std::string field(const std::string &line, int n)
{
  size_t at = 0;
  for (int i = 0; i < n; i++)
    at = line.find(';', at) + 1;
  std::string f = line.substr(at, line.find(';', at) - at);
  return f.substr(f.find_first_not_of(' '));
}

TEST_F(ProfilerTest, CountsCallsAndMergesNamesakes)
{
  SysmodScriptRun vm(registrar, true);
  vm(std::string(CALLS) + "::p.start()");
  // The first dump sees outer twice and leaf 3 + 2 = 5 times. It clears the records, so the dump
  // made by stop holds just outer(1) and its single leaf call.
  EXPECT_EQ(vm("::outer(3); ::outer(2); ::first(); ::second(); ::p.dump(); ::outer(1); ::p.stop()"), "");
  std::vector<std::string> lines = dumped_lines(log.text());
  ASSERT_FALSE(lines.empty()) << log.text();
  std::map<std::string, std::string> calls;
  for (const std::string &l : lines)
    if (l.rfind("script;", 0) == 0)
      calls[field(l, 1)] = field(l, 6);
  EXPECT_EQ(calls["outer"], "1") << "the dump restarted the count";
  EXPECT_EQ(calls["leaf"], "1");
  const std::string text = log.text();
  // Cut at the first end mark, since dup is called only before the first dump. A second "dup;" in
  // this part would mean that the two functions got separate rows.
  const std::string firstDump = text.substr(0, text.find("End of Dump"));
  EXPECT_NE(firstDump.find("dup;"), std::string::npos);
  EXPECT_EQ(firstDump.find("dup;", firstDump.find("dup;") + 1), std::string::npos) << "namesakes share one line";
  EXPECT_NE(lines.back().find("Time profiled: "), std::string::npos);
  EXPECT_FALSE(scriptprofile::profile().active()) << "the stop took effect when the call returned";
}

TEST_F(ProfilerTest, NothingToReport)
{
  SysmodScriptRun vm(registrar, true);
  vm(std::string(CALLS) + "::p.start()");
  // The chunk that calls stop is still running and has added no time, so the total is 0 and no
  // table is logged.
  EXPECT_EQ(vm("::p.stop()\nprintln(::p.get_total_time())"), "0\n");
  EXPECT_EQ(log.text().find("Velorn Profiler Dump"), std::string::npos);
  vm("::p.start()");
  // outer and leaf have returned and left time in the records; only the reset brings the total
  // back to 0.
  EXPECT_EQ(vm("::outer(4); ::p.reset_values(); println(::p.get_total_time()); ::p.stop()"), "0\n");
}

TEST_F(ProfilerTest, SlowTopLevelCallsAreReported)
{
  SysmodScriptRun vm(registrar, true);
  vm(std::string(CALLS) + "::p.start(); ::p.detect_slow_calls(0)");
  vm("::outer(20)");
  EXPECT_EQ(log.text().find("Script call with duration of"), std::string::npos);
  // n = 1000 is one second, so n = 1000000 is a millisecond: four readings
  // of the clock.
  vm("::p.detect_slow_calls(1000000)");
  // The 20 leaf calls read the clock twice each, so at least 40 * 250 = 10000 ticks pass against a
  // threshold of 1000000 * 1000 / 1000000 = 1000.
  vm("::outer(20)");
  EXPECT_NE(log.text().find("Script call with duration of"), std::string::npos) << log.text();
  vm("::p.detect_slow_calls(0); ::p.stop()");
}

TEST_F(ProfilerTest, ForeignHookStaysAndTheProfileStaysEmpty)
{
  SysmodScriptRun vm(registrar, true);
  vm("");
  // Set before start, which installs its own hook only where none is present. The calls below then
  // reach the empty lambda, and stop has no records to print.
  sq_setnativedebughook(vm.vm(), [](HSQUIRRELVM, SQInteger, const SQChar *, SQInteger, const SQChar *) {});
  vm(std::string(CALLS) + "::p.start()");
  vm("::outer(3); ::p.stop()");
  EXPECT_EQ(log.text().find("Velorn Profiler Dump"), std::string::npos);
}

// A second VM starting while the first has calls running.
TEST_F(ProfilerTest, SecondVmWhileTheFirstRuns)
{
  // Static, so that the native closure below can reach it without a capture; sq_newclosure takes a
  // plain function pointer.
  static SysmodScriptRun *second = nullptr;
  SysmodScriptRun other(registrar, true);
  second = &other;
  SysmodScriptRun first(
    [](SqModules *m) {
      registrar(m);
      HSQUIRRELVM v = m->getVM();
      // The module is the function itself, so a script runs it with require("second_vm")(). The
      // closure stays on the stack, and so alive, until the module is registered.
      sq_newclosure(
        v,
        [](HSQUIRRELVM) -> SQInteger {
          (*second)("require(\"korvel.profiler\").start()");
          return 0;
        },
        0);
      HSQOBJECT fn;
      sq_getstackobj(v, -1, &fn);
      m->addNativeModule("second_vm", fn);
      sq_pop(v, 1);
    },
    true);
  first(std::string(CALLS) + "::wrap <- function wrap() { require(\"second_vm\")() }; ::p.start()");
  // wrap is on the frame stack when the other VM calls start, which is the case that logs the
  // error. The profile then belongs to the other VM, so the first one's stop below is turned down.
  first("::wrap()");
  EXPECT_NE(log.text().find("cant start of another VM profiling if one VM profiling is still running"),
    std::string::npos)
    << log.text();
  first("::p.stop()");
  EXPECT_NE(log.text().find("Trying to stop velorn profiler started from another VM"), std::string::npos);
  other("require(\"korvel.profiler\").start()"); // the first VM has nothing running now: it is stopped
  other("require(\"korvel.profiler\").stop()");
}

// The saved table reads with Python's csv module; names that leave the log
// folder are refused.
TEST_F(ProfilerTest, SavedFileReadsAsCsv)
{
  const TempDir tree("profiler_test");
  const std::string &folder = tree.path;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0); // without a log folder the file lands in the current one
  add_base_path("");
  SysmodScriptRun vm(registrar, true);
  vm(std::string(CALLS) + "::p.start()");
  vm("::outer(3)");
  // Only the first name is accepted. The second climbs out with ".." and the third is absolute,
  // even though it points into the same folder.
  vm("::p.stop_and_save_to_file(\"prof.csv\"); ::p.stop_and_save_to_file(\"../escape.csv\"); "
     "::p.stop_and_save_to_file(\"" + folder + "/abs.csv\")");
  EXPECT_NE(log.text().find("refusing to write '../escape.csv'"), std::string::npos);
  std::ifstream escaped(folder + "/../escape.csv"), absolute(folder + "/abs.csv");
  EXPECT_FALSE(escaped.good());
  EXPECT_FALSE(absolute.good());
  // Checks the 12 columns and the closing line, then prints type, name, call count and source file
  // of each row; the times are left out.
  const char *python = "import csv, sys\n"
                       "rows = list(csv.reader(open(sys.argv[1]), delimiter=';'))\n"
                       "assert rows[0][0] == 'type' and rows[0][-1] == 'source' and len(rows[0]) == 12, rows[0]\n"
                       "assert rows[-1][0].startswith('Time profiled: ')\n"
                       "for r in rows[1:-1]: print(r[0], r[1].strip(), r[6].strip(), r[11].strip().split(':')[0])\n";
  // Sorted, so the expected text does not depend on the order by time. __main__ counts 1, for the
  // chunk that called outer: the starting chunk was entered before profiling began and the saving
  // one had not returned.
  EXPECT_EQ(run_reference("python3 -c \"" + std::string(python) + "\" " + folder + "/prof.csv | sort"),
    "script __main__ 1 test2.nut\nscript leaf 3 test1.nut\nscript outer 1 test1.nut\n");
  // The working directory belongs to the process, so it is put back for whatever runs next.
  EXPECT_EQ(chdir(cwd), 0);
}
} // namespace
