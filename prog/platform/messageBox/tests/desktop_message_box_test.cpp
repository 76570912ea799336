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
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir << "/args'\ncat > '" << dir << "/input'\nexit $(cat '" << dir << "/code')\n";
    f.close();
    chmod(program.c_str(), 0755);
    const char *display = getenv("DISPLAY");
    savedDisplay = display ? display : "";
    hadDisplay = display != nullptr;
    setenv("DISPLAY", ":77", 1);
    set_message_box_window_program(program.c_str());
  }
  void TearDown() override
  {
    set_message_box_window_program(nullptr);
    if (hadDisplay)
      setenv("DISPLAY", savedDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  int answerWith(int code, const MessageBoxQuestion &q)
  {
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
  const std::string &dir = tree.path;
  std::string program, savedDisplay;
  bool hadDisplay = false;
};
} // namespace

TEST_F(WindowProgram, TheWindowShowsTheButtonsAndItsExitCodeIsTheAnswer)
{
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
  EXPECT_EQ(answerWith(104, relabelled), int(B::No));
  EXPECT_EQ(args(), (std::vector<std::string>{"-center", "-title", "Vantorra", "-buttons", "Exit:103,Continue:104",
                      "-default", "Continue", "-file", "-"}));
}

TEST_F(WindowProgram, AWebLinkGetsItsOwnButtonAndIsShownAsText)
{
  const B ok[] = {B::Ok};
  const char *text = "-quiet: see <a href=\"https://example.org/help\">the help</a> now";
  EXPECT_EQ(answerWith(120, question(ok, 1, 0, text)), MESSAGE_BOX_OPEN_LINK);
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
    EXPECT_EQ(window_message_box_answer(question(ok, 1, 0)), MESSAGE_BOX_CLOSED);
  }
  EXPECT_TRUE(started_clean(spawn_probe_report(probe)));
}

TEST(TerminalMessageBox, TheChoiceIsReadAsANumberAndEnterTakesTheDefault)
{
  const B abortRetryIgnore[] = {B::Abort, B::Retry, B::Ignore};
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
    ASSERT_EQ(write(master, c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
    EXPECT_EQ(terminal_message_box_answer(q, slave, slave), c.expected) << c.typed;
    std::string out;
    pollfd p{master, POLLIN, 0};
    for (char buf[512]; poll(&p, 1, 200) > 0;) // everything the prompt wrote is there already
    {
      ssize_t n = read(master, buf, sizeof(buf));
      if (n <= 0)
        break;
      out.append(buf, size_t(n));
    }
    EXPECT_NE(out.find("Error"), std::string::npos) << out;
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
