/*
 * Checks the binder from outside, by the files it leaves behind: dumps in a scratch folder, the
 * log, and the argument list that a small shell script records when it is started as the report
 * program. Tests that end the process run the crash in a death-test child; the parent owns the
 * scratch folder and reads the results after the child's exit. The exit code tells which path
 * ended the child. The other tests install the binder in the test process itself and shut it down
 * again, because its state is shared by the whole process. Dump paths must be asked for before the
 * dump, since a dump moves on to a new name.
 */
#include "binder.h"
#include "binderInternal.h"

#include <startup/kvl_cmdline.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <spawnProbe.h>
#include <tempDir.h>

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Noinline keeps the faulting store in a function of its own, and with the undefined-behaviour
// sanitizer off here the store reaches the hardware instead of a sanitizer report.
__attribute__((no_sanitize("undefined"), noinline)) void write_to_null()
{
  // The second volatile is on the pointer itself: the compiler has to load it and cannot assume
  // null, which would let it drop the store or replace it by another trap.
  volatile int *volatile target = nullptr;
  *target = 1;
}

// A file that cannot be opened gives an empty text, so a check such as substr(0, 4) against "MDMP"
// fails normally instead of throwing.
std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Blank lines are kept, because an empty argument is reported as one; the newline at the end of
// the text adds no extra entry.
std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);)
    out.push_back(l);
  return out;
}

// Matches ".dmp" anywhere in the name, so a leftover such as "x.dmp.tmp" is counted as well. A
// missing folder gives an empty list. The order is that of readdir, so callers that index the
// result sort it first.
std::vector<std::string> dumps_in(const std::string &dir)
{
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str()))
  {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).size() > 4 && std::string(e->d_name).find(".dmp") != std::string::npos)
        out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A scratch folder with the stand-in report program, which writes its
// arguments one per line to "<folder>/report.args".
struct Scratch
{
  // dir refers to a member of tree, so tree has to be declared, and thus constructed, before it.
  TempDir tree{"kvbinder"};
  const std::string &dir = tree.path;
  std::string sender, argsFile, dumps, log;
  Scratch()
  {
    // The space in the name makes a start that splits its command line at blanks fail.
    sender = dir + "/report program";
    argsFile = dir + "/report.args";
    dumps = dir + "/dumps";
    log = dir + "/game.log";
    std::ofstream f(sender);
    // The script prints its own path and then its arguments to a ".tmp" file and renames it at the
    // end. The rename is atomic within a folder, so a reader that sees report.args sees all of it.
    f << "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << argsFile << ".tmp' && mv '" << argsFile
      << ".tmp' '" << argsFile << "'\n";
    // Closing flushes the script and drops the write handle; Linux refuses to execute a file that
    // is open for writing.
    f.close();
    chmod(sender.c_str(), 0755);
  }
  // The report program's arguments once it ran, or nothing after the wait.
  std::vector<std::string> reportArgs(int wait_ms = 5000) const
  {
    // The report program runs on its own after the dump, so its result has to be polled for: 5000
    // ms means up to 250 looks, 20 ms apart. A file from an earlier report is returned at once, so
    // a test expecting a second report must delete it first.
    for (int waited = 0; waited < wait_ms; waited += 20)
    {
      if (access(argsFile.c_str(), R_OK) == 0)
        return lines_of(read_file(argsFile));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
};

// The driver and vendor texts stay empty on purpose of the checks: they must still show up as
// empty arguments. The dump folder is only named here; init creates it.
breakpad::Product product_for(const Scratch &s)
{
  breakpad::Product p;
  p.urls = {"https://crash.example/a", "https://crash.example/b"};
  p.userAgent = "agent/1";
  p.dumpFolder = s.dumps.c_str();
  p.logPath = s.log.c_str();
  p.files = {"/tmp/extra.txt"};
  p.senderPath = s.sender.c_str();
  p.uid = 42;
  p.crashType = "Crash";
  p.lang = "en";
  p.env = "production";
  return p;
}

// Starts without defaults, so the expected arguments do not depend on the build or the machine.
breakpad::Configuration config_with_args()
{
  breakpad::Configuration c(false);
  c.version = "1.2.3";
  c.productName = "Vantorra";
  c.buildId = "2026Nov11114824";
  c.startupTime = "100";
  c.releaseChannel = "prod";
  // Covers the three ways a secret can be given: as the next argument, after "=" and after ":".
  // "-token" is followed by another switch, so it has no value and "-plain" must survive.
  for (const char *a : {"/opt/game/launcher", "-a", "b c", "-AUTH_PASSWORD", "hunter2", "/onetime_token=swordfish",
         "--client_secret:xyz", "-token", "-plain", "v"})
    c.args.emplace_back(a);
  return c;
}

// Exit code 7 differs from the binder path's 2, so a test can tell that this handler ran.
void foreign_handler(int) { _exit(7); }

// Body of a death-test child; it does not return. The log and the hardware exception handlers are
// set up before init, and foreign code gets its turn after init, when the binder is to keep the
// handlers in place.
void crash_with_binder(const Scratch *s, bool debug_exceptions, bool breakpoint_is_hang, bool breakpoint,
  bool full_dump = false, bool foreign_code_replaces_handlers = false)
{
  start_classic_debug_system(s->log.c_str());
  logdbg("started");
  debug_flush_logs();
  install_hw_exception_handlers();
  breakpad::Product p = product_for(*s);
  p.handleDebugExceptions = debug_exceptions;
  p.breakpointIsHang = breakpoint_is_hang;
  p.fullDump = full_dump;
  breakpad::init(config_with_args(), std::move(p));
  if (foreign_code_replaces_handlers)
  {
    // Tries both ways of replacing a handler. If both took effect the child would end with 7; if
    // only the first did, it would die of the signal.
    signal(SIGSEGV, SIG_DFL);
    struct sigaction sa{};
    sa.sa_handler = foreign_handler;
    sigaction(SIGSEGV, &sa, nullptr);
  }
  if (breakpoint)
    kvl_debug_break();
  else
    write_to_null();
  // Reached only if execution goes on after the fault; 9 matches no expected exit code.
  _exit(9);
}
} // namespace

TEST(BinderDeathTest, CrashStartsTheReportProgramWithTheArgumentVector)
{
  Scratch s;
  EXPECT_EXIT(crash_with_binder(&s, false, false, false), testing::ExitedWithCode(2), "");
  std::vector<std::string> got = s.reportArgs();
  // A complete report has 52 lines, the script's path included; a report that never came is an
  // empty list and stops the test here.
  ASSERT_GT(got.size(), 40u);

  // The id differs from dump to dump, so it is taken from the report and then used to find the
  // file and to build the expected list.
  auto id_at = std::find(got.begin(), got.end(), "--dump_id");
  ASSERT_NE(id_at, got.end());
  const std::string id = *(id_at + 1);
  // The fixed 7 and the [89ab] are the version and variant digits of a version 7 UUID.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(read_file(s.dumps + "/" + id + ".dmp").substr(0, 4), "MDMP");

  // Order counts as well as content: options first, "--Hang" as the last of them, then "--" and
  // the program's arguments. "b c" must arrive as one argument, and the empty values must keep
  // their places or later pairs would shift.
  const std::vector<std::string> expected = {s.sender, "--Version", "1.2.3", "--ProductName", "Vantorra", "--D3DDriver",
    "", "--GPUVendor", "", "--BuildID", "2026Nov11114824", "--StartupTime", "100", "--ReleaseChannel", "prod", "--lang",
    "en", "--log", s.log, "--url", "https://crash.example/a", "--url", "https://crash.example/b", "--useragent",
    "agent/1", "--silent", "0", "--env", "production", "--uid", "42", "--crashtype", "Crash", "--dump_id", id,
    "--dump_dir", s.dumps, "--file", "/tmp/extra.txt", "--Hang", "0", "--", "/opt/game/launcher", "-a", "b c",
    "-AUTH_PASSWORD", "***", "/onetime_token=***", "--client_secret:***", "-token", "-plain", "v"};
  EXPECT_EQ(got, expected);

  const std::string log = read_file(s.log);
  EXPECT_NE(log.find("[D] SPAWN: ok: '" + s.sender + " --Version 1.2.3"), std::string::npos) << log;
  EXPECT_NE(log.find("setupCrashDumpFileName dbgCrashDumpPath = '" + s.dumps + "/" + id + ".dmp'"), std::string::npos) << log;
  // The log is searched for the secrets too, since the start of the report program is logged with
  // its arguments. The short "xyz" is looked for together with its switch, so an unrelated match
  // does not fail the test.
  for (const char *secret : {"hunter2", "swordfish", "--client_secret:xyz"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(BinderDeathTest, Breakpoints)
{
  // The first case shows that breakpointIsHang has no effect while handleDebugExceptions is off.
  // The child exits with 2 in all three cases, with or without a dump.
  const struct
  {
    bool debugExceptions, isHang;
    const char *hang; // null: no dump and no report program
  } cases[] = {{false, true, nullptr}, {true, false, "0"}, {true, true, "1"}};
  for (const auto &c : cases)
  {
    Scratch s;
    EXPECT_EXIT(crash_with_binder(&s, c.debugExceptions, c.isHang, true), testing::ExitedWithCode(2), "");
    if (!c.hang)
    {
      // That nothing starts can only be shown by waiting, so the wait is cut to 300 ms.
      EXPECT_TRUE(s.reportArgs(300).empty());
      EXPECT_TRUE(dumps_in(s.dumps).empty());
      continue;
    }
    std::vector<std::string> got = s.reportArgs();
    auto at = std::find(got.begin(), got.end(), "--Hang");
    ASSERT_NE(at, got.end());
    EXPECT_EQ(*(at + 1), c.hang);
    EXPECT_EQ(dumps_in(s.dumps).size(), 1u);
  }
}

namespace
{
// Hooks are plain function pointers without a context argument, so they report through globals.
// These are not reset between tests; another test using them has to clear them.
int hook_calls = 0;
bool hook_saw_written = false;
std::string hook_description;
void after_always(breakpad::CrashInfo &info)
{
  hook_calls++;
  hook_saw_written = info.dumpWritten;
  hook_description = info.description ? info.description : "";
}
// Adds 100 where the other hook adds 1, so the one counter shows which ran: 1 for the always hook
// alone, 101 for both.
void after_not_silent(breakpad::CrashInfo &) { hook_calls += 100; }
} // namespace

TEST(Binder, RequestedDumpKeepsTheProgramRunning)
{
  Scratch s;
  breakpad::Product p = product_for(s);
  p.silent = true;
  p.afterDumpAlways = after_always;
  p.afterDumpIfNotSilent = after_not_silent;
  breakpad::Configuration c = config_with_args();
  // Without program arguments the report must leave out the "--" separator, which makes "--Hang"
  // and its value the last two entries.
  c.args.clear();
  breakpad::init(c, std::move(p));
  // Read before dump(), which uses this path and then prepares another; the check further down
  // relies on that change.
  const std::string first = breakpad::internal::next_dump_path().c_str();
  breakpad::CrashInfo info;
  EXPECT_TRUE(breakpad::dump(info));
  EXPECT_EQ(read_file(first).substr(0, 4), "MDMP");
  EXPECT_EQ(hook_calls, 1); // silent: only the always hook
  EXPECT_TRUE(hook_saw_written);
  EXPECT_EQ(hook_description, "Exception");
  std::vector<std::string> got = s.reportArgs();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "--Hang");
  EXPECT_EQ(std::find(got.begin(), got.end(), "--"), got.end());
  // The product's own crash type "Crash" is not passed for a requested dump whose record names
  // none.
  EXPECT_EQ(std::find(got.begin(), got.end(), "--crashtype"), got.end());
  EXPECT_NE(std::string(breakpad::internal::next_dump_path().c_str()), first);

  // a record with a crash type and a product name names them once
  breakpad::CrashInfo typed;
  typed.crashType = "Hang";
  typed.hang = 1;
  typed.productNameOverride = "Vantorra Test";
  // Without this, reportArgs would return the first report again.
  unlink(s.argsFile.c_str());
  EXPECT_TRUE(breakpad::dump(typed));
  got = s.reportArgs();
  EXPECT_EQ(std::count(got.begin(), got.end(), "--crashtype"), 1);
  auto type_at = std::find(got.begin(), got.end(), "--crashtype");
  ASSERT_NE(type_at, got.end());
  EXPECT_EQ(*(type_at + 1), "Hang");
  auto name_at = std::find(got.begin(), got.end(), "--ProductName");
  ASSERT_NE(name_at, got.end());
  EXPECT_EQ(*(name_at + 1), "Vantorra Test");
  // The min keeps the start of the range inside the list if the report is shorter than two
  // entries.
  const std::vector<std::string> tail(got.end() - std::min<size_t>(got.size(), 2), got.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--Hang", "1"}));
  breakpad::shutdown();
  EXPECT_FALSE(breakpad::dump(info));
}

TEST(Binder, MissingReportProgramIsLoggedAndTheDumpStays)
{
  Scratch s;
  breakpad::Product p = product_for(s);
  // The folder exists and the program does not, so only the start fails; dump() must still return
  // true and leave its file.
  p.senderPath = (s.dir + "/no such program").c_str();
  breakpad::Configuration c = config_with_args();
  breakpad::init(c, std::move(p));
  const std::string path = breakpad::internal::next_dump_path().c_str();
  EXPECT_TRUE(breakpad::dump(breakpad::CrashInfo()));
  EXPECT_EQ(read_file(path).substr(0, 4), "MDMP");
  breakpad::shutdown();
}

TEST(Binder, TheReportProgramTakesNothingOfTheDumpedProgramButItsStandardStreams)
{
  Scratch s;
  const std::string probe = s.dir + "/report probe";
  ASSERT_TRUE(place_spawn_probe(probe));
  breakpad::Product p = product_for(s);
  p.senderPath = probe.c_str();
  breakpad::init(config_with_args(), std::move(p));
  {
    // Lives just for the dump, so what it sets up is in force while the report program starts and
    // is undone before shutdown.
    LeakyStarter leaky;
    EXPECT_TRUE(breakpad::dump(breakpad::CrashInfo()));
  }
  breakpad::shutdown();
  EXPECT_TRUE(started_clean(spawn_probe_report(probe)));
}

TEST(Binder, SecretSwitchValuesAreReplaced)
{
  // A value is replaced only if its switch starts with a switch sign and its name holds one of the
  // secret words, in any letter case. "-pass" holds none of them, "/path/token=1" is a path, and a
  // bare "token" is no switch. A secret switch at the end or before another switch has nothing to
  // hide.
  const struct
  {
    std::vector<const char *> in, out;
  } cases[] = {
    {{"prog", "-AUTH_PASSWORD", "pw"}, {"prog", "-AUTH_PASSWORD", "***"}},
    {{"prog", "/onetime_token=abc"}, {"prog", "/onetime_token=***"}},
    {{"prog", "--MySecret:x", "-x"}, {"prog", "--MySecret:***", "-x"}},
    {{"prog", "-refresh_TOKEN", "-next"}, {"prog", "-refresh_TOKEN", "-next"}},
    {{"prog", "-password"}, {"prog", "-password"}},
    {{"prog", "/path/token=1", "token"}, {"prog", "/path/token=1", "token"}},
    {{"-password", "x"}, {"-password", "x"}}, // the program path is no switch
    {{"prog", "-user", "bob", "-pass", "pw"}, {"prog", "-user", "bob", "-pass", "pw"}},
  };
  for (const auto &c : cases)
  {
    std::vector<String> v;
    for (const char *a : c.in)
      v.emplace_back(a);
    breakpad::internal::redact_secrets(v);
    std::vector<std::string> got, want(c.out.begin(), c.out.end());
    for (const String &a : v)
      got.emplace_back(a.c_str());
    // Prints the second argument of a failing case, so a case needs at least two.
    EXPECT_EQ(got, want) << c.in[1];
  }
}

TEST(Binder, ConfigurationDefaults)
{
  breakpad::Configuration c(true);
  EXPECT_STREQ(c.version.c_str(), "0.0.0.0");
  EXPECT_STREQ(c.productName.c_str(), "Unknown");
  EXPECT_STREQ(c.releaseChannel.c_str(), "dev");
  EXPECT_TRUE(c.comments.empty());
  // Year, month name, day and time run together, as in "2026Nov11114824": 2026, Nov, 11, 114824.
  // The day may begin with a blank because __DATE__ pads it that way.
  EXPECT_TRUE(std::regex_match(c.buildId.c_str(), std::regex("[0-9]{4}[A-Z][a-z]{2}[ 0-9][0-9][0-9]{6}"))) << c.buildId.c_str();
  long long t = atoll(c.startupTime.c_str());
  // The constructor took its time a moment earlier, so a few seconds of difference are allowed.
  EXPECT_LE(std::abs(t - (long long)time(nullptr)), 5);
  breakpad::Configuration empty(false);
  EXPECT_TRUE(empty.version.empty() && empty.args.empty());
}

namespace
{
// Runs in a child because it replaces the engine's argument list for the whole process. Failed
// checks are counted and the count becomes the exit code, so 0 means that all held.
[[noreturn]] void check_command_line_options()
{
  // Writable and static, like a real argv, so the texts stay valid until exit even if only
  // pointers to them are kept.
  static char a0[] = "prog", a1[] = "-add_file_to_report", a2[] = "\"/tmp/a b.txt\"", a3[] = "-add_file_to_report:/tmp/c.txt",
              a4[] = "-disable_breakpad";
  static char *argv[] = {a0, a1, a2, a3, a4, nullptr};
  set_cmdline_args(5, argv);
  breakpad::Configuration c(true);
  int failures = 0;
  failures += c.args.size() != 5;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
  // The program path must be the resolved path of the executable, not the "prog" given above.
  // readlink adds no terminator, so its length is used.
  failures += c.args.empty() || std::string(c.args[0].c_str()) != std::string(self, size_t(n > 0 ? n : 0));
  failures += !c.getSenderPath().empty();
  Scratch s;
  breakpad::Product p = product_for(s);
  p.files.clear();
  breakpad::init(c, std::move(p));
  std::vector<String> args = breakpad::internal::report_arguments(false);
  std::vector<std::string> files;
  for (size_t i = 0; i + 1 < args.size(); i++)
    if (std::string(args[i].c_str()) == "--file")
      files.emplace_back(args[i + 1].c_str());
  // Both spellings of the option count, value as the next argument or after ":", and the quotes
  // around the first path must be gone.
  failures += files != std::vector<std::string>{"/tmp/a b.txt", "/tmp/c.txt"};
  breakpad::shutdown();
  // exit() does not destroy local objects, so the scratch folder has to be removed by hand.
  std::string cmd = "rm -rf '" + s.dir + "'";
  failures += system(cmd.c_str()) != 0;
  exit(failures);
}
} // namespace

TEST(BinderDeathTest, CommandLineOptionsOfTheProgram)
{
  EXPECT_EXIT(check_command_line_options(), testing::ExitedWithCode(0), "");
}

TEST(Binder, SenderPathIsBesideTheProgram)
{
  breakpad::Configuration c(false);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
  std::string dir(self, size_t(n));
  // Keeps the final slash, so the program name can be appended directly.
  dir = dir.substr(0, dir.rfind('/') + 1);
  EXPECT_EQ(std::string(c.getSenderPath().c_str()), dir + "dumpcourier");
}

namespace
{
// Text of a UTF-16 field of the dump's assertion record, or "<none>".
std::string assertion_text(const std::string &dump, size_t field)
{
  // Reads the minidump header: the stream count at byte 8 and the offset of the stream directory
  // at byte 12. A directory entry is 12 bytes: type, size, offset. Fields are copied with memcpy
  // because the text's bytes need not be aligned. The caller passes a complete dump.
  uint32_t streams, dir;
  memcpy(&streams, dump.data() + 8, 4);
  memcpy(&dir, dump.data() + 12, 4);
  for (uint32_t i = 0; i < streams; i++)
  {
    uint32_t type, rva;
    memcpy(&type, dump.data() + dir + 12 * i, 4);
    memcpy(&rva, dump.data() + dir + 12 * i + 8, 4);
    if (type != 0x47670002)
      continue;
    // The record is three texts of 128 UTF-16 units, 256 bytes each, at offsets 0, 256 and 512,
    // followed by the line number at 3 * 256 = 768. Field 3 therefore means the number, returned
    // as decimal text.
    if (field == 3)
    {
      uint32_t line;
      memcpy(&line, dump.data() + rva + 768, 4);
      return std::to_string(line);
    }
    std::string s;
    for (size_t k = 0; k < 128; k++)
    {
      uint16_t c;
      memcpy(&c, dump.data() + rva + 256 * field + 2 * k, 2);
      if (!c)
        break;
      // Keeps the low byte only, which is enough for the ASCII texts used in these tests.
      s += char(c);
    }
    return s;
  }
  return "<none>";
}
} // namespace

TEST(Binder, AssertionFileText)
{
  // Only slashes before the first comma count. In "a/b,c/d,e" that leaves "b,c/d,e", and ",x/y"
  // stays whole because nothing precedes its comma.
  const struct
  {
    const char *in, *out;
  } cases[] = {
    {"d:/src/a/b.cpp,120", "b.cpp,120"}, {"d:\\src\\b.cpp,7", "b.cpp,7"}, {"b.cpp,120", "b.cpp,120"},
    {"no comma/here", "no comma/here"}, {",x/y", ",x/y"}, {"a/b,c/d,e", "b,c/d,e"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(breakpad::internal::assertion_file_text(c.in).c_str(), c.out) << c.in;
}

TEST(Binder, RequestedDumpCarriesTheAssertionRecord)
{
  Scratch s;
  breakpad::Product p = product_for(s);
  p.senderPath = "";
  breakpad::init(breakpad::Configuration(false), std::move(p));

  std::string path = breakpad::internal::next_dump_path().c_str();
  breakpad::CrashInfo plain;
  ASSERT_TRUE(breakpad::dump(plain));
  // A dump without description, details or line carries no assertion record at all.
  EXPECT_EQ(assertion_text(read_file(path), 0), "<none>");

  path = breakpad::internal::next_dump_path().c_str();
  const std::string long_details(300, 'x');
  breakpad::CrashInfo info;
  info.description = "d:/src/a/b.cpp,120";
  info.details = long_details.c_str();
  info.line = 120;
  ASSERT_TRUE(breakpad::dump(info));
  const std::string d = read_file(path);
  EXPECT_EQ(assertion_text(d, 2), "b.cpp,120");
  // 300 characters are cut to 127, because the 128th unit of the field is the terminator.
  EXPECT_EQ(assertion_text(d, 0), std::string(127, 'x'));
  EXPECT_EQ(assertion_text(d, 3), "120");
  breakpad::shutdown();
}

namespace
{
// Installs no hardware exception handlers: the dump must come from the fatal path alone, which
// ends with 1 where a crash ends with 2.
[[noreturn]] void fatal_with_binder(const Scratch *s)
{
  start_classic_debug_system(s->log.c_str());
  breakpad::init(config_with_args(), product_for(*s));
  KVL_FATAL("cannot go on: %d", 7);
  _exit(9);
}
} // namespace

TEST(BinderDeathTest, FatalErrorWritesADumpAndReportsBeforeTheProgramEnds)
{
  Scratch s;
  EXPECT_EXIT(fatal_with_binder(&s), testing::ExitedWithCode(1), "");
  std::vector<std::string> got = s.reportArgs();
  auto id_at = std::find(got.begin(), got.end(), "--dump_id");
  ASSERT_NE(id_at, got.end());
  const std::string dump = read_file(s.dumps + "/" + *(id_at + 1) + ".dmp");
  ASSERT_EQ(dump.substr(0, 4), "MDMP");
  // rfind from position 0 is a starts-with test; the line number after the comma is left open so
  // that edits to this file do not break it.
  EXPECT_EQ(assertion_text(dump, 2).rfind("binder_test.cpp,", 0), 0u) << assertion_text(dump, 2);
  auto type_at = std::find(got.begin(), got.end(), "--crashtype");
  ASSERT_NE(type_at, got.end());
  // The fatal path's own type wins over the "Crash" set in the product.
  EXPECT_EQ(*(type_at + 1), "Fatal");
}

TEST(Binder, AFullDumpFollowsTheDumpUnderTheCrashTimeInUtc)
{
  Scratch s;
  breakpad::Product p = product_for(s);
  p.fullDump = true;
  p.senderPath = "";
  breakpad::init(config_with_args(), std::move(p));
  breakpad::CrashInfo info;
  // The time of day is what is left after whole days: 25509 seconds, which is 7 * 3600 + 5 * 60 +
  // 9 and gives the name part "07.05.09".
  info.time = 1765782309; // 07:05:09 UTC
  EXPECT_TRUE(breakpad::dump(info));
  breakpad::shutdown();
  std::vector<std::string> files = dumps_in(s.dumps);
  // the full dump first
  std::sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
  ASSERT_EQ(files.size(), 2u) << "the dump and the full dump, no half-written file";
  // 36 characters of id plus ".dmp". The full dump's name has 27, which is why sorting by length
  // puts it first.
  EXPECT_EQ(files[1].size(), 40u) << files[1];
  ASSERT_EQ(files[0], "crashDump-07.05.09.full.dmp");
  const std::string normal = read_file(s.dumps + "/" + files[1]), full = read_file(s.dumps + "/" + files[0]);
  EXPECT_EQ(full.substr(0, 4), "MDMP");
  EXPECT_GT(full.size(), 4 * normal.size()) << "the full dump holds the process memory";
}

TEST(Binder, EveryDumpIsReadableByItsUserOnly)
{
  Scratch s;
  breakpad::Product p = product_for(s);
  p.fullDump = true;
  p.senderPath = "";
  breakpad::init(config_with_args(), std::move(p));
  // A full dump of the same time of day, as an older build left it.
  mkdir(s.dumps.c_str(), 0755);
  const std::string older = s.dumps + "/crashDump-07.05.09.full.dmp";
  std::ofstream(older) << "an older full dump";
  // Set explicitly, since the mode at creation depends on the umask. The new full dump has the
  // same name and must not take over these wider permissions.
  chmod(older.c_str(), 0644);
  breakpad::CrashInfo info;
  info.time = 1765782309; // 07:05:09 UTC
  EXPECT_TRUE(breakpad::dump(info));
  breakpad::shutdown();
  const std::vector<std::string> files = dumps_in(s.dumps);
  // Still two files: the new full dump took the place of the older one.
  ASSERT_EQ(files.size(), 2u);
  for (const std::string &name : files)
  {
    struct stat st;
    ASSERT_EQ(stat((s.dumps + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(BinderDeathTest, ACrashWritesTheFullDumpToo)
{
  Scratch s;
  EXPECT_EXIT(crash_with_binder(&s, false, false, false, true), testing::ExitedWithCode(2), "");
  std::vector<std::string> files = dumps_in(s.dumps);
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
  // The crash time is the real one here, so only the form of the name can be checked.
  EXPECT_TRUE(std::regex_match(files[0], std::regex("crashDump-[0-2][0-9]\\.[0-5][0-9]\\.[0-5][0-9]\\.full\\.dmp"))) << files[0];
  EXPECT_EQ(read_file(s.dumps + "/" + files[0]).substr(0, 4), "MDMP");
  EXPECT_FALSE(s.reportArgs().empty()) << "the report program still starts";
}

TEST(BinderDeathTest, OtherCodeCannotReplaceTheCrashHandlerOnceTheBinderIsInstalled)
{
  Scratch s;
  // An exit code of 2 shows that neither replacement took effect.
  EXPECT_EXIT(crash_with_binder(&s, false, false, false, false, true), testing::ExitedWithCode(2), "");
  EXPECT_EQ(dumps_in(s.dumps).size(), 1u);
  EXPECT_FALSE(s.reportArgs().empty());
}

TEST(Binder, CodePageConversionKeepsUtf8AndReadsOtherBytesAsLatin1)
{
  // The emoji needs a surrogate pair in UTF-16 and must come back whole. One bad sequence makes
  // the whole text Latin-1: in "\xc3\x28" the first byte becomes U+00C3, written as c3 83, and the
  // second stays "(".
  const struct
  {
    const char *in, *out;
  } cases[] = {
    {nullptr, ""},
    {"", ""},
    {"plain -a \"b c\"", "plain -a \"b c\""},
    {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"caf\xe9", "caf\xc3\xa9"},          // a Latin-1 byte, not UTF-8
    {"\xc3\x28", "\xc3\x83("},           // a broken sequence
  };
  for (int direction : {1, 0, -1})
    for (const auto &c : cases)
    {
      // The old content must go in every case, also for null, where the result is an empty text.
      String out("stale");
      EXPECT_STREQ(convert_acp_utf8(c.in, out, direction), c.out) << (c.in ? c.in : "(null)") << " " << direction;
      EXPECT_STREQ(out.c_str(), c.out);
    }
}
