// korvel.system, korvel.shell and korvel.clipboard with the platform's
// scripted stand-ins: a message-box provider that records, a program that
// records its arguments, the in-process clipboard.
#include "korvelScriptVm.h"

#include <wholeFile.h>
#include <tempDir.h>
#include <xvfb_session.h>

#include <message_box_provider.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <startup/kvl_cmdline.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The latest question put to scripted_answer; a new question overwrites it.
std::string asked;
// Records the question as one line and answers No whichever buttons were offered, so even the
// one-button box below does not report MB_BUTTON_1.
int scripted_answer(const MessageBoxQuestion &q)
{
  asked = std::string(q.caption) + ": " + q.text + " buttons " + std::to_string(q.buttonCount) + " icon " +
          std::to_string(q.icon);
  return int(MessageBoxButton::No);
}

// The VM lives for one call, so scripts in two calls share nothing but process-wide state such as
// the arguments, the hooks and the environment.
std::string run(const std::string &script)
{
  KorvelScriptVm vm;
  return vm.runText(script);
}
} // namespace

TEST(KorvelSystem, ArgumentsFlagsConstantsAndMessageBoxes)
{
  // The arguments are not reset when the test ends, so static storage keeps the strings valid for
  // later tests in the process. The set covers both separators, ':' and '=', a flag without a
  // value, which reads as an empty string, and a plain word.
  static char a0[] = "prog", a1[] = "-mode:fast", a2[] = "-x", a3[] = "-mode=slow", a4[] = "plain";
  static char *argv[] = {a0, a1, a2, a3, a4};
  set_cmdline_args(5, argv);
  set_message_box_answer_provider(scripted_answer);
  EXPECT_EQ(run(R"(
    let s = require("korvel.system")
    println(s.argv.len(), s.argv[0], s.argv[4])
    println(", ".join(s.get_all_arg_values_by_name("mode")), s.get_all_arg_values_by_name("none").len())
    println(s.get_arg_value_by_name("mode"), s.get_arg_value_by_name("x"), s.get_arg_value_by_name("none"))
    println(s.get_run_in_background())
    s.set_run_in_background(false)
    println(s.get_run_in_background())
    s.set_run_in_background(1)
    println(s.get_run_in_background())
    println(s.ARCH_BITS, s.DBGLEVEL, s.SANITIZER, s.MB_YES_NO | s.MB_ICON_QUESTION | s.MB_DEF_BUTTON_2, s.MB_FAIL)
    println(s.message_box("Continue?", "Title", s.MB_YES_NO | s.MB_ICON_QUESTION), s.message_box("t", "c") == s.MB_BUTTON_1)
    let scr = s.get_primary_screen_info()
    println(scr.pixelsWidth > 0, scr.horizDpi > 0, "physWidth" in scr)
    s.set_app_window_title("Launcher")
    try s.exit("x") catch (e) println(e)
  )"),
    "5 prog plain\n"
    "fast, slow 0\n"
    "fast  null\n"
    "true\nfalse\ntrue\n"
    "64 1 null 786 -1\n"
    "2 false\n"
    "true true true\n"
    "Wrong argument type, expected 'integer', got 'string'\n");
  // The script opens two boxes and the second overwrote the first record, so this is the call
  // without flags: one button and icon 0.
  EXPECT_EQ(asked, "c: t buttons 1 icon 0");
  EXPECT_EQ(bindvelorn::get_app_window_title(), "Launcher");
  // Takes the scripted answer away, so that message boxes of later tests do not reach it.
  set_message_box_answer_provider(nullptr);
}

TEST(KorvelSystem, SettingsNeedASettingsBlockAndTheDataBlockClass)
{
  const char *script = "try println(typeof require(\"korvel.system\").kvs_get_settings())\n"
                       "catch (e) println(e)";
  // The getter is a replaceable global pointer. The original is kept so that the case without
  // settings can swap in one that returns null.
  DataBlock *(*const getter)() = get_settings_blk;
  // The rows take away one precondition at a time, so each of the two messages is tied to its own
  // cause.
  const struct
  {
    bool hasSettings, bindsDataBlock;
    const char *expected;
  } cases[] = {
    {true, true, "DataBlock\n"},
    {true, false, "kvs_get_settings: the DataBlock class is not bound in this VM\n"},
    {false, true, "kvs_get_settings: the settings block is not set up\n"},
  };
  for (const auto &c : cases)
  {
    KorvelScriptVm vm(c.bindsDataBlock);
    if (!c.hasSettings)
      get_settings_blk = [] { return static_cast<DataBlock *>(nullptr); };
    EXPECT_EQ(vm.runText(script), c.expected) << c.hasSettings << c.bindsDataBlock;
    // Put back within the loop, so the next row and later tests start from the real getter.
    get_settings_blk = getter;
  }
}

TEST(KorvelSystem, ScreenInfoComesFromTheDisplayElseFromTheHostsValues)
{
  const char *script = "let s = require(\"korvel.system\").get_primary_screen_info()\n"
                       "println(s.pixelsWidth, s.pixelsHeight, s.horizDpi, s.vertDpi, s.physWidth, s.physHeight)";
  // Copied into a string because the pointer from getenv may not survive the setenv and unsetenv
  // calls below. An empty copy stands for a variable that was not set.
  const std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  const ScreenInfo configured = bindvelorn::primary_screen_info;
  // The initialiser runs in the order dpi, physical size, pixels, while the script prints pixels
  // first. The six numbers all differ, so a mix-up of two fields would show in the output.
  bindvelorn::primary_screen_info = ScreenInfo{120, 110, 300, 200, 1366, 768};
  unsetenv("DISPLAY");
  EXPECT_EQ(run(script), "1366 768 120 110 300 200\n");
  // The part with a real display runs only where Xvfb is installed; the fallback above is checked
  // on every machine.
  if (system("command -v Xvfb >/dev/null 2>&1") == 0)
  {
    Xvfb x;
    ASSERT_TRUE(x.start("1600x900x24", "127"));
    setenv("DISPLAY", x.display.c_str(), 1);
    // 1600 pixels at 127 dpi are 320 mm; no desktop scale is set.
    EXPECT_EQ(run(script), "1600 900 96 96 320 180\n");
  }
  saved.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", saved.c_str(), 1);
  bindvelorn::primary_screen_info = configured;
}

TEST(KorvelSystem, ExitCallsTheHostsHookOrLogs)
{
  // Static, because a lambda that converts to a plain function pointer cannot capture a local
  // variable. It starts at -1 so that a hook that was not called cannot pass for exit code 7.
  static int got = -1;
  bindvelorn::sq_exit_function_ptr = [](int code) { got = code; };
  EXPECT_EQ(run("require(\"korvel.system\").exit(7)\nprintln(\"goes on\")"), "goes on\n");
  EXPECT_EQ(got, 7);
  bindvelorn::sq_exit_function_ptr = nullptr;
  char path[] = "/tmp/korvel_log_XXXXXX";
  const int fd = mkstemp(path);
  // Without a hook the call should leave a log line, so the console output goes to a temporary
  // file for the one run. The old handle is put back before the file is closed, or later log text
  // would go to a closed descriptor.
  const intptr_t prev = debug_get_console_handle();
  debug_set_console_handle(fd);
  EXPECT_EQ(run("require(\"korvel.system\").exit(3)\nprintln(\"goes on\")"), "goes on\n");
  debug_set_console_handle(prev);
  close(fd);
  EXPECT_NE(read_file(path).find("korvel.system.exit(3) called but sq_exit_function_ptr not set"), std::string::npos);
  unlink(path);
}

TEST(KorvelShell, ProgramsGetTheirArgumentsAndOtherVerbsAreRefused)
{
  const TempDir dir("korvel_shell");
  ASSERT_FALSE(dir.path.empty());
  const std::string &d = dir.path, rec = d + "/rec.sh", out = d + "/args";
  FILE *f = fopen(rec.c_str(), "w");
  // The recorder puts each argument in brackets, which shows where one ends and the next begins.
  // The working directory comes last, so its line feed, the first in the file, tells the waiting
  // loop that the record is complete.
  fprintf(f, "#!/bin/sh\nfor a in \"$@\"; do printf '[%%s]' \"$a\"; done > '%s'\npwd >> '%s'\n", out.c_str(), out.c_str());
  fclose(f);
  // Without the execute permission the file could not be started as a program.
  chmod(rec.c_str(), 0755);
  EXPECT_EQ(run("let sh = require(\"korvel.shell\").shell_execute\n"
                "sh({file = \"" + rec + "\", params = \"a \\\"b c\\\" $HOME;x\", dir = \"" + d + "\"})\n"
                "try sh({}) catch (e) println(e)\n"
                "try sh({cmd = \"\", file = \"x\"}) catch (e) println(e)\n"
                "sh({cmd = \"print\", file = \"" + rec + "\", params = \"refused\"})\n"),
    "file or/and dir should be set!\ncmd should be set!\n");
  // The program runs on its own: wait (bounded) for its record.
  for (int i = 0; i < 500 && read_file(out).find('\n') == std::string::npos; i++)
    usleep(10000);
  // The quotes grouped "b c" into one argument, while $HOME and the semicolon arrived as plain
  // characters. The path after the brackets is the dir field, taken as working directory.
  EXPECT_EQ(read_file(out), "[a][b c][$HOME;x]" + d + "\n") << "no shell between";
}

TEST(KorvelClipboard, TextGoesThroughTheClipboard)
{
  // Setting an empty text leaves the old one in place, hence the second "Привет". The long text
  // has 20000 pairs and 19999 separators, 59999 bytes, and comes back cut to 32767.
  EXPECT_EQ(run(R"(
    let c = require("korvel.clipboard")
    c.set_clipboard_text("Привет")
    println(c.get_clipboard_text())
    c.set_clipboard_text("")
    println(c.get_clipboard_text())
    c.set_clipboard_text("x".join(array(20000, "yy")))
    println(c.get_clipboard_text().len())
  )"),
    "Привет\nПривет\n32767\n");
}
