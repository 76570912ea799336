/*
 * Checks the script logging modules: the registry of error interceptors, the text that reaches the
 * log or standard output, the fatal call, and the memory and timing queries. Registry contents are
 * turned into text, so a whole sequence of states can be compared as one string. Tests that end a
 * process or count on an untouched registry run in a child process.
 */
#include "sysmodScriptRun.h"

#include <logerrInterceptors.h>
#include <logsysModule.h>

#include <logCapture.h>

namespace
{
using bindvelorn::logerr_interceptor_records;
using bindvelorn::LogerrInterceptorView;

// "free" or "interceptor"/"monitor" with the texts, one per record, and the
// generation.
std::string records()
{
  std::string out;
  for (const LogerrInterceptorView &r : logerr_interceptor_records())
  {
    // Free is tested first, so a freed record prints as free whichever kind it had before.
    out += r.free ? "free" : r.monitor ? "monitor" : "interceptor";
    for (const std::string &p : r.patterns)
      out += " [" + p + "]";
    out += " g" + std::to_string(r.generation) + "\n";
  }
  return out;
}

SysmodScriptRun::Registrar logsys = [](SqModules *m) { bindvelorn::vbind_bind_korvel_logsys(m, false); };

// Registers, replaces, frees and reuses records from two VMs; true when
// the registry went through the expected states.
bool registry_steps()
{
  SysmodScriptRun first(logsys, true), second(logsys, true);
  std::string steps;
  // The function identifies the record: the second call with f replaces [a] [b] by [c] and the
  // record stays an interceptor. Numbers in a text list become strings, and null gives a record
  // without texts. The function h goes into the root table so that the next script can name the
  // same function when it unregisters it.
  first("let d = require(\"korvel.debug\")\n"
        "let f = @() null, g = @() null\n"
        "d.register_logerr_interceptor([\"a\", \"b\"], f)\n"
        "d.register_logerr_monitor([\"c\"], f)\n" // the same function: texts change only
        "d.register_logerr_monitor([1, \"\", 2.5], g)\n"
        "::h <- @() null\n"
        "d.register_logerr_interceptor(null, ::h)\n");
  steps += records() + "--\n";
  first("let d = require(\"korvel.debug\"); d.unregister_logerr_interceptor(::h)");
  steps += records() + "--\n";
  // Two different functions need two records. The first takes the freed third place and keeps its
  // generation 1; the second finds no free place and is appended with generation 0.
  second("let d = require(\"korvel.debug\"); d.register_logerr_interceptor([\"x\"], @() 1)");
  second("let d = require(\"korvel.debug\"); d.register_logerr_interceptor([\"y\"], @() 2)");
  steps += records() + "--\n";
  // Clearing from one VM frees that VM's records only, so x and y of the second VM stay.
  first("require(\"korvel.debug\").clear_logerr_interceptors()");
  steps += records() + "--\n";
  second.close(); // closing a VM clears its records while it still can
  steps += records();
  // The generation goes up when a record is freed, not when it is reused: the third record goes
  // from g0 to free g1, is taken by x at g1, and ends as free g2.
  bool ok = steps == "interceptor [c] g0\nmonitor [1] [] [2.5] g0\ninterceptor g0\n--\n"
                     "interceptor [c] g0\nmonitor [1] [] [2.5] g0\nfree g1\n--\n"
                     "interceptor [c] g0\nmonitor [1] [] [2.5] g0\ninterceptor [x] g1\ninterceptor [y] g0\n--\n"
                     "free g1\nfree g1\ninterceptor [x] g1\ninterceptor [y] g0\n--\n"
                     "free g1\nfree g1\nfree g2\nfree g1\n";
  if (!ok)
    fprintf(stderr, "%s", steps.c_str());
  return ok;
}

// In its own process: the registry is process-wide.
TEST(LogerrInterceptorsDeathTest, RegistryRecords)
{
  // The steps expect an empty registry at the start, and their changes end with the child process.
  // The result comes back as the exit code; the pattern is empty because the output is not
  // checked.
  EXPECT_EXIT(exit(registry_steps() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(LogsysModule, DebugFunctionsLog)
{
  SysmodScriptRun run(logsys);
  LogCapture log;
  // The error is raised inside a named function so that the name can be looked for in the logged
  // call stack. The text given to console_print must not reach the log.
  EXPECT_EQ(run("let d = require(\"korvel.debug\")\n"
                "function inner() { d.logerr(\"bad thing\") }\n"
                "inner()\n"
                "d.debug(\"plain line\")\n"
                "d.screenlog(\"on screen\")\n"
                "d.console_print(\"nowhere\")\n"
                "d.debug_dump_stack()\n"
                "println(type(d.get_log_filename()))\n"),
    "string\n");
  const std::string text = log.text();
  EXPECT_NE(text.find("[SQ]: bad thing\n"), std::string::npos) << text;
  EXPECT_NE(text.find("inner"), std::string::npos) << "the call stack follows: " << text;
  EXPECT_NE(text.find("plain line"), std::string::npos);
  EXPECT_NE(text.find("VISUALLOG: on screen"), std::string::npos);
  EXPECT_EQ(text.find("nowhere"), std::string::npos);
}

TEST(LogsysModule, EchoPrintsToStandardOutput)
{
  SysmodScriptRun run([](SqModules *m) { bindvelorn::vbind_bind_korvel_logsys(m, true); });
  // Capturing has to begin before the script runs, and fetching the text ends it.
  testing::internal::CaptureStdout();
  run("let d = require(\"korvel.debug\"); d.debug(\"echoed\"); d.logerr(\"failed\")");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[SQ]: echoed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[SQ] Error: failed\n"), std::string::npos) << out;
}

TEST(LogsysModuleDeathTest, FatalEndsTheProcess)
{
  SysmodScriptRun run(logsys);
  EXPECT_DEATH(
    {
      debug_set_console_handle(STDERR_FILENO); // the reason goes to the log
      run("require(\"korvel.debug\").fatal(\"the end\")");
    },
    "Fatal error:\n.*the end");
}

TEST(LogsysModule, MemtraceAndPerf)
{
  SysmodScriptRun run(logsys);
  // Setting the threshold returns the previous one, so the second call prints 1048576 (1 << 20)
  // and also puts the old value back.
  EXPECT_EQ(run("let m = require(\"korvel.memtrace\"), p = require(\"korvel.perf\")\n"
                "let prev = m.set_huge_alloc_threshold(1 << 20)\n"
                "println(m.set_huge_alloc_threshold(prev), m.get_velorn_object_size([1, 2, 3]).size > 0, "
                "m.is_velorn_object_larger_than(\"x\", 1000000), m.get_memory_allocated_kb() > 0, "
                "type(m.get_velorn_object_size_as_string({a = 1})), p.get_avg_cpu_only_cycle_time_usec(), "
                "p.reset_summed_cpu_only_cycle_time())\n"),
    "1048576 true false true string 0 null\n");
}
} // namespace
