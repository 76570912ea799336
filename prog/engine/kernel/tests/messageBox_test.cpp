/*
 * Tests message boxes without a screen by installing an answer provider, a callback that receives
 * each question and returns a button or a code for closed, failed or link. A box is first asked
 * for as the program's own window and, if that fails, as the system's; the answer then becomes the
 * button's position in its set. Further tests cover the answers without a provider, the text and
 * installation of the fatal error box, and links, which are opened by a small script. Provider and
 * opener are global, so tests that set them in this process reset them to null.
 */
#include <util/kvl_messageBox.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <startup/kvl_startup.h>
#include <util/kvl_fatal.h>

#include <message_box_provider.h>
#include <tempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A scripted user: answers the own box and the system box as told and
// remembers what it was asked.
struct ScriptedUser
{
  // Both boxes fail unless a test scripts an answer, so a forgotten answer can't pass for a
  // pressed button.
  int ownAnswer = MESSAGE_BOX_FAILED;
  int systemAnswer = MESSAGE_BOX_FAILED;
  std::vector<MessageBoxQuestion> asked;
  // A question holds its text as a plain pointer, so a copy is kept here for use after the call
  // has returned.
  std::vector<std::string> texts;
} user;

int scripted_answer(const MessageBoxQuestion &q)
{
  user.asked.push_back(q);
  user.texts.emplace_back(q.text);
  return q.ownWindow ? user.ownAnswer : user.systemAnswer;
}

class MessageBox : public ::testing::Test
{
protected:
  void SetUp() override
  {
    user = ScriptedUser{};
    set_message_box_answer_provider(scripted_answer);
  }
  void TearDown() override { set_message_box_answer_provider(nullptr); }
};

int answer(MessageBoxButton b) { return int(b); }
} // namespace

TEST_F(MessageBox, AButtonGivesItsPositionInItsSetInBothPaths)
{
  using B = MessageBoxButton;
  // Positions count from 1 and depend on the set: Retry is 1 in retry/cancel but 2 in
  // abort/retry/ignore.
  struct Case
  {
    int flags;
    B pressed;
    int expected;
  } cases[] = {
    {GUI_MB_OK, B::Ok, 1},
    {GUI_MB_OK_CANCEL, B::Cancel, 2},
    {GUI_MB_YES_NO, B::No, 2},
    {GUI_MB_RETRY_CANCEL, B::Retry, 1},
    {GUI_MB_RETRY_CANCEL, B::Cancel, 2},
    {GUI_MB_ABORT_RETRY_IGNORE, B::Retry, 2},
    {GUI_MB_ABORT_RETRY_IGNORE, B::Ignore, 3},
    {GUI_MB_YES_NO_CANCEL, B::Cancel, 3},
    {GUI_MB_CANCEL_TRY_CONTINUE, B::Cancel, 1},
    {GUI_MB_CANCEL_TRY_CONTINUE, B::Try, 2},
    {GUI_MB_CANCEL_TRY_CONTINUE, B::Continue, 3},
    {GUI_MB_YES_NO, B::Ok, GUI_MB_FAIL}, // a button the set does not have
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " button " << int(c.pressed));
    user.ownAnswer = answer(c.pressed);
    // With the system box failing, the result can only come from the own box. The second half of
    // the loop swaps the roles and expects the same number.
    user.systemAnswer = MESSAGE_BOX_FAILED;
    EXPECT_EQ(os_message_box("text", "caption", c.flags), c.expected);
    user.ownAnswer = MESSAGE_BOX_FAILED;
    user.systemAnswer = answer(c.pressed);
    EXPECT_EQ(os_message_box("text", "caption", c.flags), c.expected);
  }
}

TEST_F(MessageBox, TheNativeFlagSkipsTheOwnBoxAndAFailedOwnBoxFallsBack)
{
  user.ownAnswer = answer(MessageBoxButton::Yes);
  user.systemAnswer = answer(MessageBoxButton::No);
  // The own box would answer Yes, position 1, so a 2 can only be the system box's No.
  EXPECT_EQ(os_message_box("t", "c", GUI_MB_YES_NO | GUI_MB_NATIVE_DLG), 2);
  ASSERT_EQ(user.asked.size(), 1u);
  EXPECT_FALSE(user.asked[0].ownWindow);
  user.asked.clear();
  user.ownAnswer = MESSAGE_BOX_FAILED;
  EXPECT_EQ(os_message_box("t", "c", GUI_MB_YES_NO), 2);
  ASSERT_EQ(user.asked.size(), 2u);
  EXPECT_TRUE(user.asked[0].ownWindow);
  EXPECT_FALSE(user.asked[1].ownWindow);
}

TEST_F(MessageBox, ClosingTheOwnBoxGivesZeroAndMissingTextsFail)
{
  user.ownAnswer = MESSAGE_BOX_CLOSED;
  // Closing counts as an answer and not as a failure, so the system box isn't asked afterwards.
  EXPECT_EQ(os_message_box("t", "c", GUI_MB_OK_CANCEL), GUI_MB_CLOSE);
  EXPECT_EQ(os_message_box(nullptr, "c", 0), GUI_MB_FAIL);
  EXPECT_EQ(os_message_box("t", nullptr, 0), GUI_MB_FAIL);
  EXPECT_EQ(os_message_box("t", "c", 7), GUI_MB_FAIL) << "no such button set";
  // Only the first call got as far as a question; the three with bad arguments were turned down
  // before the provider was asked.
  EXPECT_TRUE(user.asked.size() == 1u);
}

TEST_F(MessageBox, FlagsReachTheQuestion)
{
  user.systemAnswer = answer(MessageBoxButton::Ok);
  os_message_box("t", "c", GUI_MB_YES_NO_CANCEL | GUI_MB_DEF_BUTTON_3 | GUI_MB_ICON_WARNING | GUI_MB_TOPMOST | GUI_MB_FOREGROUND);
  ASSERT_FALSE(user.asked.empty());
  // The own box is left failing, so this first question is the one for the own window and the
  // system box answers the second.
  const MessageBoxQuestion &q = user.asked[0];
  EXPECT_EQ(q.buttonCount, 3);
  // The default button is an index from 0, so the third button is 2 here although it would be 3 as
  // a result.
  EXPECT_EQ(q.defaultButton, 2);
  EXPECT_EQ(q.icon, GUI_MB_ICON_WARNING);
  EXPECT_TRUE(q.topmost);
  EXPECT_TRUE(q.foreground);
}

TEST(HeadlessMessageBox, AnswersTheDefaultButtonOfTheSystemBox)
{
  set_message_box_answer_provider(nullptr);
  struct Case
  {
    // Without a provider the default button is the answer. A default that the set doesn't have,
    // such as the third button of a lone OK, gives 1.
    int flags, expected;
  } cases[] = {{GUI_MB_YES_NO_CANCEL, 1}, {GUI_MB_YES_NO_CANCEL | GUI_MB_DEF_BUTTON_2, 2},
    {GUI_MB_YES_NO_CANCEL | GUI_MB_DEF_BUTTON_3, 3}, {GUI_MB_OK | GUI_MB_DEF_BUTTON_3, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(os_message_box("headless", "caption", c.flags), c.expected) << c.flags;
}

namespace
{
// The header counts as a line: stack_of(21) is "Call stack:" followed by frames 1 to 20, each line
// with its line break.
std::string stack_of(int lines)
{
  std::string s = "Call stack:\n";
  for (int i = 1; i < lines; i++)
    s += "  frame " + std::to_string(i) + "\n";
  return s;
}
} // namespace

TEST(FatalMessageBoxText, ShowsTheFirst21LinesOfTheCallStack)
{
  static char buf[8192];
  std::string stack30 = stack_of(30);
  format_fatal_message_box_text(buf, sizeof(buf), "boom", stack30.c_str());
  std::string expected = "boom\n" + stack_of(21);
  expected.pop_back(); // the 21st line break itself is not shown
  EXPECT_EQ(std::string(buf), expected + "\n...");

  std::string stack5 = stack_of(5);
  format_fatal_message_box_text(buf, sizeof(buf), "boom", stack5.c_str());
  // A stack within the limit is shown whole, with its last line break and without dots.
  EXPECT_EQ(std::string(buf), "boom\n" + stack5);

  format_fatal_message_box_text(buf, sizeof(buf), "boom", nullptr);
  // A null stack leaves the message alone, without a line break after it.
  EXPECT_STREQ(buf, "boom");
}

TEST(FatalMessageBoxText, AVeryLongStackIsCutAtTheFirstLineBreakPast4096Characters)
{
  static char buf[8192];
  // The header takes 7 characters, so character 4096 falls among the x's. The cut waits for the
  // line break after them, at index 5007, and only "next" is dropped.
  std::string stack = "header\n" + std::string(5000, 'x') + "\nnext\n";
  format_fatal_message_box_text(buf, sizeof(buf), "t", stack.c_str());
  EXPECT_EQ(std::string(buf), "t\nheader\n" + std::string(5000, 'x') + "\n...");
}

namespace
{
int stderr_box(const MessageBoxQuestion &q)
{
  // EXPECT_EXIT compares the child's stderr with a pattern, so printing the box there is how the
  // parent learns of it.
  fprintf(stderr, "BOX[%s|%s]\n", q.caption, q.text);
  return int(MessageBoxButton::Ok);
}

// A box in quiet mode ends the child with its own code.
int forbidden_box(const MessageBoxQuestion &) { _exit(44); }

// The argument store of this test program is filled once by the command-line
// tests, so quiet mode is switched here directly after the entry.
[[noreturn]] void enter_and_fail(bool quiet)
{
  char *argv[] = {(char *)"prog", (char *)"-noeh", nullptr};
  engine_program_entry(2, argv);
  if (fatal_message_box_hook != show_fatal_message_box)
    _exit(42);
  set_message_box_quiet(quiet);
  set_message_box_answer_provider(quiet ? forbidden_box : stderr_box);
  KVL_FATAL("the %s failed", "thing");
  _exit(43);
}
} // namespace

TEST(ProgramEntryDeathTest, TheEntryInstallsTheFatalBoxAndQuietSuppressesIt)
{
  EXPECT_EXIT(enter_and_fail(false), testing::ExitedWithCode(1), "BOX\\[.*the thing failed");
  // An empty pattern accepts whatever was printed, so here the exit code alone tells whether a box
  // was asked for.
  EXPECT_EXIT(enter_and_fail(true), testing::ExitedWithCode(1), "");
}

TEST(MessageBoxLink, OnlyWebAddressesAreOpened)
{
  const TempDir tree("rt_mbox");
  const std::string &dir = tree.path;
  std::string log = dir + "/opened.txt", opener = dir + "/opener.sh";
  {
    // The inner block closes the stream, so the script is complete and no longer open for writing
    // when it is run.
    std::ofstream f(opener);
    // Appending gives one line per launch, so the comparison at the end also shows how often the
    // opener ran.
    f << "#!/bin/sh\necho \"$1\" >> " << log << "\n";
  }
  chmod(opener.c_str(), 0755);
  set_shell_open_program(opener.c_str());
  // The text has two links, and only the first is expected to be opened.
  EXPECT_TRUE(open_message_box_link("See <a href=\"https://example.org/help?a=1\">help</a> and <a href=\"http://x\">x</a>"));
  EXPECT_FALSE(open_message_box_link("<a href=\"file:///etc/passwd\">x</a>"));
  EXPECT_FALSE(open_message_box_link("<a href=\"/usr/bin/xterm\">x</a>"));
  EXPECT_FALSE(open_message_box_link("no link"));
  std::string content;
  // The call can return before the script has written its line, so the file is polled, for 2000
  // rounds at most.
  for (int i = 0; i < 2000 && content.empty(); i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    content = ss.str();
  }
  // Leaves time for an unwanted second launch to write its line before the final read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "https://example.org/help?a=1\n");
  set_shell_open_program(nullptr);
}

namespace
{
int link_requests = 0;
int link_then_ok(const MessageBoxQuestion &q)
{
  user.asked.push_back(q);
  // The first question is answered with a request for the link and later ones with OK; without
  // that change the box would be asked again and again.
  return link_requests++ == 0 ? MESSAGE_BOX_OPEN_LINK : int(MessageBoxButton::Ok);
}
} // namespace

TEST(MessageBoxLink, AskingForTheLinkOpensItAndTheBoxStays)
{
  const TempDir tree("rt_mbox");
  const std::string &dir = tree.path;
  std::string log = dir + "/opened.txt", opener = dir + "/opener.sh";
  // The script writes to another name and then renames, so the loop below finds either no file or
  // the whole line. The unnamed stream is closed at the end of this statement, before the script
  // is run.
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" > " << log << ".tmp && mv " << log << ".tmp " << log << "\n";
  chmod(opener.c_str(), 0755);
  set_shell_open_program(opener.c_str());
  // This test doesn't use the fixture, so it clears the questions left by earlier tests itself.
  user = ScriptedUser{};
  link_requests = 0;
  set_message_box_answer_provider(link_then_ok);
  // The result is the position of OK; the link request is handled inside the call and never
  // reaches the caller.
  EXPECT_EQ(os_message_box("Read <a href=\"https://example.org/notes\">the notes</a>", "News", GUI_MB_OK), 1);
  EXPECT_EQ(user.asked.size(), 2u) << "the same box is asked again after the link opened";
  std::string opened;
  for (int i = 0; i < 3000 && opened.empty(); i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ifstream in(log);
    std::getline(in, opened);
  }
  EXPECT_EQ(opened, "https://example.org/notes");
  set_message_box_answer_provider(nullptr);
  set_shell_open_program(nullptr);
}
