/*
 * Drives the desktop provider through real processes, pipes and pseudo-terminals instead of
 * calling its helpers. The window tests point it at a shell script that records what it was given
 * and exits with a code chosen by the test, so both directions of the exchange can be compared.
 * The terminal tests put the typed lines into a pipe or terminal before asking, so no second
 * thread is needed. DISPLAY, the window program and the answer provider are process-wide, which is
 * why the fixture sets the first two before each window test and puts them back afterwards.
 */
#include <message_box_provider.h>

#include <spawnProbe.h>
#include <tempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using B = MessageBoxButton;

std::string read_file(const std::string &path)
{
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

MessageBoxQuestion question(const B *buttons, int count, int def, const char *text = "Save the game?")
{
  // The last three values are ownWindow, topmost and foreground. Tests of a system box clear
  // ownWindow themselves, and labels stays null so that the buttons show their own names.
  return MessageBoxQuestion{text, "Vantorra", buttons, count, def, 0x300, true, false, false};
}

// A stand-in window program: records its arguments and its input, exits with
// the code written into "<dir>/code".
struct WindowProgram : ::testing::Test
{
  void SetUp() override
  {
    program = dir + "/window";
    std::ofstream f(program);
    // Writes one argument per line, then reads its input to the end, then exits with the number
    // found in the code file. Each run overwrites the records of the one before, so they describe
    // the latest run.
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir << "/args'\ncat > '" << dir << "/input'\nexit $(cat '" << dir << "/code')\n";
    // Closing flushes the script and drops the write handle before it is run; Linux refuses to
    // execute a file that is still open for writing.
    f.close();
    chmod(program.c_str(), 0755);
    const char *display = getenv("DISPLAY");
    savedDisplay = display ? display : "";
    hadDisplay = display != nullptr;
    // Any non-empty value will do: the provider only checks that DISPLAY is set, and the script
    // never opens it.
    setenv("DISPLAY", ":77", 1);
    set_message_box_window_program(program.c_str());
  }
  void TearDown() override
  {
    set_message_box_window_program(nullptr);
    // An unset DISPLAY and an empty one are told apart by hadDisplay, since savedDisplay is empty
    // for both.
    if (hadDisplay)
      setenv("DISPLAY", savedDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  int answerWith(int code, const MessageBoxQuestion &q)
  {
    // The temporary stream is closed at the end of this statement, so the code is on disk before
    // the script reads it.
    std::ofstream(dir + "/code") << code;
    return window_message_box_answer(q);
  }
  std::vector<std::string> args()
  {
    std::vector<std::string> out;
    std::stringstream s(read_file(dir + "/args"));
    for (std::string l; std::getline(s, l);)
      out.push_back(l);
    return out;
  }
  TempDir tree{"kvmbox"};
  // A reference into `tree`, so it must stay declared after it: members are initialised in the
  // order of declaration.
  const std::string &dir = tree.path;
  std::string program, savedDisplay;
  bool hadDisplay = false;
};
} // namespace

TEST_F(WindowProgram, TheWindowShowsTheButtonsAndItsExitCodeIsTheAnswer)
{
  // A button's code is 100 plus its enum value, not its position: Yes is 3, No is 4 and Cancel is
  // 2, hence 103, 104 and 102.
  const B yesNoCancel[] = {B::Yes, B::No, B::Cancel};
  const struct
  {
    int code, expected;
  } cases[] = {
    {103, int(B::Yes)}, {104, int(B::No)}, {102, int(B::Cancel)}, {0, MESSAGE_BOX_CLOSED},
    {1, MESSAGE_BOX_FAILED},   // no display could be opened
    {101, MESSAGE_BOX_FAILED}, // a button the box does not have
    {120, MESSAGE_BOX_FAILED}, // no link in the text
  };
  for (const auto &c : cases)
    EXPECT_EQ(answerWith(c.code, question(yesNoCancel, 3, 1)), c.expected) << c.code;
  EXPECT_EQ(args(), (std::vector<std::string>{"-center", "-title", "Vantorra", "-buttons", "Yes:103,No:104,Cancel:102",
                      "-default", "No", "-file", "-"}));
  EXPECT_EQ(read_file(dir + "/input"), "Save the game?\n") << "the text reaches the window as input, never as options";

  // Relabelled buttons keep their answers.
  static const char *const labels[] = {"Exit", "Continue"};
  MessageBoxQuestion relabelled = question(yesNoCancel, 2, 1);
  relabelled.labels = labels;
  // 104 still means No (100 + 4) although the button reads "Continue"; the enum's own Continue
  // would be 109. Labels change what is shown and never the code.
  EXPECT_EQ(answerWith(104, relabelled), int(B::No));
  EXPECT_EQ(args(), (std::vector<std::string>{"-center", "-title", "Vantorra", "-buttons", "Exit:103,Continue:104",
                      "-default", "Continue", "-file", "-"}));
}

TEST_F(WindowProgram, AWebLinkGetsItsOwnButtonAndIsShownAsText)
{
  const B ok[] = {B::Ok};
  // The leading dash would look like an option if the text were passed as an argument.
  const char *text = "-quiet: see <a href=\"https://example.org/help\">the help</a> now";
  EXPECT_EQ(answerWith(120, question(ok, 1, 0, text)), MESSAGE_BOX_OPEN_LINK);
  // Element 4 is the button list, after -center, -title, the caption and -buttons.
  EXPECT_EQ(args()[4], "OK:101,Open link:120");
  EXPECT_EQ(read_file(dir + "/input"), "-quiet: see the help (https://example.org/help) now\n");

  const char *local = "<a href=\"file:///etc/passwd\">x</a>";
  EXPECT_EQ(answerWith(120, question(ok, 1, 0, local)), MESSAGE_BOX_FAILED) << "only web links are offered";
  EXPECT_EQ(args()[4], "OK:101");
}

TEST_F(WindowProgram, WithoutADisplayOrProgramThereIsNoWindow)
{
  const B ok[] = {B::Ok};
  unsetenv("DISPLAY");
  // The display is checked before anything is started, so the script leaves no args file in this
  // test's directory.
  EXPECT_EQ(answerWith(101, question(ok, 1, 0)), MESSAGE_BOX_FAILED);
  EXPECT_FALSE(access((dir + "/args").c_str(), F_OK) == 0) << "the program must not run";
  setenv("DISPLAY", ":77", 1);
  set_message_box_window_program((dir + "/missing").c_str());
  EXPECT_EQ(answerWith(101, question(ok, 1, 0)), MESSAGE_BOX_FAILED);
}

TEST_F(WindowProgram, TheWindowProgramTakesNothingOfItsStarterButTheText)
{
  const B ok[] = {B::Ok};
  const std::string probe = dir + "/probe";
  ASSERT_TRUE(place_spawn_probe(probe));
  set_message_box_window_program(probe.c_str());
  {
    LeakyStarter leaky;
    // CLOSED stands for exit code 0, so this also shows that the probe was started; a failed start
    // would give MESSAGE_BOX_FAILED.
    EXPECT_EQ(window_message_box_answer(question(ok, 1, 0)), MESSAGE_BOX_CLOSED);
  }
  EXPECT_TRUE(started_clean(spawn_probe_report(probe)));
}

namespace
{
// Standard input is no terminal for the scope of the object, as for a
// program started from the desktop.
struct NoTerminal
{
  // The original descriptor is kept under a second number, so the destructor can put it back on
  // standard input. Replacing this one stream is enough, because the provider prompts only when
  // both standard input and standard error are terminals.
  NoTerminal() : saved(dup(STDIN_FILENO))
  {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
  }
  ~NoTerminal()
  {
    dup2(saved, STDIN_FILENO);
    close(saved);
  }
  int saved;
};
} // namespace

TEST_F(WindowProgram, ASystemBoxIsAWindowWithADisplayAndTheDefaultWhenNobodyCanBeAsked)
{
  const B yesNo[] = {B::Yes, B::No}, yesNoCancel[] = {B::Yes, B::No, B::Cancel};
  MessageBoxQuestion q = question(yesNo, 2, 1, "Mount <a href=\"https://example.org\">it</a>?");
  q.ownWindow = false;
  std::ofstream(dir + "/code") << 103;
  EXPECT_EQ(desktop_message_box_answer(q), int(B::Yes));
  EXPECT_EQ(args(), (std::vector<std::string>{"-center", "-title", "Vantorra", "-buttons", "Yes:103,No:104", "-default",
                      "No", "-file", "-"}))
    << "a system box offers no link";
  // Closed by its frame: Cancel where the box has it, else the default.
  std::ofstream(dir + "/code") << 0;
  EXPECT_EQ(desktop_message_box_answer(q), int(B::No));
  // The default here is Yes (index 0), so the Cancel expected below can only come from the search
  // for a Cancel button.
  MessageBoxQuestion withCancel = question(yesNoCancel, 3, 0);
  withCancel.ownWindow = false;
  EXPECT_EQ(desktop_message_box_answer(withCancel), int(B::Cancel));

  // No window (no display; or no window program, as in a run without
  // windows) and no terminal: nobody answers, the default stands.
  NoTerminal noTerminal;
  // The two causes are tried one at a time: first an empty program with DISPLAY still set, then a
  // working program without DISPLAY.
  set_message_box_window_program("");
  EXPECT_EQ(desktop_message_box_answer(q), MESSAGE_BOX_UNASKED);
  set_message_box_window_program(program.c_str());
  unsetenv("DISPLAY");
  EXPECT_EQ(desktop_message_box_answer(q), MESSAGE_BOX_UNASKED);
  set_message_box_answer_provider(desktop_message_box_answer);
  // Starts as true so that the check below proves the call wrote false.
  bool asked = true;
  EXPECT_EQ(ask_message_box(q, &asked), int(B::No));
  EXPECT_FALSE(asked);
  // Null installs the headless provider, not the desktop one in force at program start. The later
  // tests here call terminal_message_box_answer directly and do not depend on it.
  set_message_box_answer_provider(nullptr);
}

TEST(TerminalMessageBox, AButtonIsChosenByItsNameOrItsOwnFirstLetter)
{
  const B yesNo[] = {B::Yes, B::No}, cancelTryContinue[] = {B::Cancel, B::Try, B::Continue};
  static const char *const exitContinue[] = {"Exit", "Continue"};
  const struct
  {
    const B *buttons;
    int count;
    const char *const *labels;
    const char *typed;
    int expected;
  } cases[] = {
    {yesNo, 2, nullptr, "y\n", int(B::Yes)},
    {yesNo, 2, nullptr, "N\n", int(B::No)},
    {yesNo, 2, nullptr, " yes \n", int(B::Yes)},
    {yesNo, 2, nullptr, "NO\n", int(B::No)},
    {yesNo, 2, nullptr, "yeah\nmaybe\nnope\n", int(B::No)}, // three misses: the default
    {cancelTryContinue, 3, nullptr, "c\nt\n", int(B::Try)},   // "c" names two buttons: asked again
    {cancelTryContinue, 3, nullptr, "continue\n", int(B::Continue)},
    {yesNo, 2, exitContinue, "e\n", int(B::Yes)}, // the names shown count
    {yesNo, 2, exitContinue, "y\n\n", int(B::No)},
  };
  for (const auto &c : cases)
  {
    // The default is index 1 in each case: No for the Yes-No boxes, Try for the three-button one.
    MessageBoxQuestion q{"Too slow?", "Launcher", c.buttons, c.count, 1, 0x200, false, false, false, c.labels};
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
    // With the write end closed, a prompt that asks again after the last typed line meets the end
    // of input instead of blocking the test.
    close(in[1]);
    const int sink = open("/dev/null", O_WRONLY);
    EXPECT_EQ(terminal_message_box_answer(q, in[0], sink), c.expected) << c.typed;
    close(in[0]);
    close(sink);
  }
}

TEST(TerminalMessageBox, TheChoiceIsReadAsANumberAndEnterTakesTheDefault)
{
  const B abortRetryIgnore[] = {B::Abort, B::Retry, B::Ignore};
  // Numbers follow the order shown, so "2" picks Retry, the second button, and the answer is its
  // enum value 5. The default, index 2, is Ignore.
  MessageBoxQuestion q{"Disk <a href=\"https://x.example\">full</a>", "Error", abortRetryIgnore, 3, 2, 0x100, false, false, false};
  const struct
  {
    const char *typed;
    int expected;
  } cases[] = {
    {"2\n", int(B::Retry)}, {"3\r\n", int(B::Ignore)}, {"\n", int(B::Ignore)}, {"x\n9\n1\n", int(B::Abort)},
    {"x\ny\nz\n", int(B::Ignore)},
  };
  for (const auto &c : cases)
  {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The terminal holds these lines until the prompt reads them. In "x\n9\n1\n" the first two
    // match nothing, 9 being beyond the three buttons, and the third and last try picks Abort.
    ASSERT_EQ(write(master, c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
    EXPECT_EQ(terminal_message_box_answer(q, slave, slave), c.expected) << c.typed;
    std::string out;
    pollfd p{master, POLLIN, 0};
    // The slave end is still open, so a plain read would block once the output is used up; 200 ms
    // of silence ends the loop instead.
    for (char buf[512]; poll(&p, 1, 200) > 0;) // everything the prompt wrote is there already
    {
      ssize_t n = read(master, buf, sizeof(buf));
      if (n <= 0)
        break;
      out.append(buf, size_t(n));
    }
    EXPECT_NE(out.find("Error"), std::string::npos) << out;
    // The terminal also echoes the typed text and may rewrite line ends, so the checks look for
    // pieces that lie within one line.
    EXPECT_NE(out.find("Disk full (https://x.example)"), std::string::npos) << out;
    EXPECT_NE(out.find("[1] Abort  [2] Retry  [3] Ignore"), std::string::npos) << out;
    EXPECT_NE(out.find("(Enter: Ignore)"), std::string::npos) << out;
    close(master);
    close(slave);
  }
  // The end of input takes the default.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  close(in[1]);
  int sink = open("/dev/null", O_WRONLY);
  EXPECT_EQ(terminal_message_box_answer(q, in[0], sink), int(B::Ignore));
  close(in[0]);
  close(sink);
}
