/*
 * Drives the single-instance channel end to end, with listeners on the test's own thread and
 * callers on another thread, in a Python client or in forked children. A caller waits for an
 * answer that only the loop thread gives, so such calls run inside `pumpWhile`, which keeps the
 * loop turning meanwhile. The handler appends every message to a vector, and the cases compare
 * that vector with the answers the callers saw. Names carry the process id and a counter, so runs
 * and cases do not meet on one address. XDG_RUNTIME_DIR is process-wide state, so it is set or
 * unset before a name is resolved.
 */
#include "../single_instance.h"
#include "foreign_listener.h"

#include <gtest/gtest.h>
#include <tempDir.h>
#include <wholeFile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// `user` is dereferenced unchecked: a listener built with nullptr may only stand where no message
// is sent to it.
void record(uint8_t message, void *user) { static_cast<std::vector<int> *>(user)->push_back(message); }

// Runs the message loop on this thread while `work` runs on another.
template <class F>
void pumpWhile(F work)
{
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  // Rounds of at most 20 ms, so the end of `work` is noticed soon even when no source wakes the
  // loop.
  while (!done)
    MsgLoop::wait(nullptr, 0, 20);
  t.join();
  // One more pass without waiting hands on what became ready after the last round, before the
  // caller looks at the results.
  MsgLoop::wait(nullptr, 0, 0);
}

// Returns what the client printed, without trailing newlines; empty when it could not be started
// or printed nothing. `prefix` goes straight before the interpreter, so it must end in a space.
std::string runClient(const std::string &prefix, const std::string &address, const char *hex,
  const std::string &client = KV_TEST_DATA_DIR "/instance_client.py")
{
  // The quotes keep an empty `hex` as an argument of its own ('') instead of letting the shell
  // drop it.
  const std::string cmd = prefix + "/usr/bin/python3 " + client + " '" + address + "' '" + hex + "'";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r"))
  {
    char buf[64];
    while (fgets(buf, sizeof(buf), p))
      out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// Each case runs once with a runtime folder and once in the abstract namespace.
class SingleInstanceTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(runtime.empty());
    chmod(runtime.c_str(), 0700); // a runtime folder as XDG_RUNTIME_DIR must be
    if (GetParam())
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    // The test framework makes a new fixture object for each test, so the counter is static to go
    // on counting across them.
    name = "LauncherInTest" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // The loop must be open before `listen`, which joins the poll sources only of an open loop.
    ASSERT_TRUE(MsgLoop::open());
  }
  void TearDown() override
  {
    MsgLoop::close();
  }
  TempDir tree{"single_instance"};
  // Refers into `tree`, so it must stay declared after it.
  const std::string &runtime = tree.path;
  std::string name;
  static inline int counter = 0;
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Places, SingleInstanceTest, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> &i) { return i.param ? std::string("RuntimeFolder") : std::string("Abstract"); });

TEST_P(SingleInstanceTest, MessagesOfTheSameUserArriveAndGarbageIsDropped)
{
  std::vector<int> got;
  SingleInstanceListener listener(record, &got);
  ASSERT_EQ(listener.listen(name.c_str()), SingleInstanceListen::Listening);
  const std::string address = single_instance_address(name.c_str());
  EXPECT_EQ(address[0] == '@', !GetParam());
  if (GetParam())
  {
    struct stat st;
    ASSERT_EQ(stat((runtime + "/brannoc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Only the first byte counts: "0201" is taken as 2, while "00ff" is dropped for its 0. The empty
  // case connects and sends no byte at all.
  struct Case
  {
    const char *hex;
    const char *answer;
  } cases[] = {{"01", "ack"}, {"02", "ack"}, {"07", "closed"}, {"00ff", "closed"}, {"", "closed"}, {"0201", "ack"}};
  for (const Case &c : cases)
  {
    std::string answer;
    pumpWhile([&] { answer = runClient("", address, c.hex); });
    EXPECT_EQ(answer, c.answer) << c.hex;
  }
  // From "01", "02" and "0201"; the three closed cases leave no trace.
  EXPECT_EQ(got, (std::vector<int>{1, 2, 2}));

  bool found = false;
  pumpWhile([&] { found = single_instance_notify(name.c_str(), SINGLE_INSTANCE_SHOW); });
  EXPECT_TRUE(found);
  EXPECT_EQ(got.back(), 1);
  listener.stop();
  // Needs no pumping: with the listener gone there is nobody to wait for.
  EXPECT_FALSE(single_instance_notify(name.c_str(), SINGLE_INSTANCE_SHOW));
}

TEST_P(SingleInstanceTest, AListenerForAnyMessageHandsOnEveryFirstByte)
{
  std::vector<int> got;
  SingleInstanceListener listener(record, &got);
  listener.acceptAnyMessage(true);
  ASSERT_EQ(listener.listen(name.c_str()), SingleInstanceListen::Listening);
  const std::string address = single_instance_address(name.c_str());
  struct Case
  {
    const char *hex;
    const char *answer;
  } cases[] = {{"07", "ack"}, {"00ff", "ack"}, {"", "closed"}, {"0201", "ack"}};
  for (const Case &c : cases)
  {
    std::string answer;
    pumpWhile([&] { answer = runClient("", address, c.hex); });
    EXPECT_EQ(answer, c.answer) << c.hex;
  }
  // The unknown 7 and the zero byte now arrive, but a peer that sends nothing still yields no
  // message.
  EXPECT_EQ(got, (std::vector<int>{7, 0, 2}));
}

TEST_P(SingleInstanceTest, AnotherUserIsRefused)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a client as another user";
  std::vector<int> got;
  SingleInstanceListener listener(record, &got);
  ASSERT_EQ(listener.listen(name.c_str()), SingleInstanceListen::Listening);
  const std::string address = single_instance_address(name.c_str());
  // The clone may lie in a folder the other user cannot enter (/root):
  // the client runs from a copy it can read.
  TempDir readable("instance_client");
  ASSERT_EQ(chmod(readable.path.c_str(), 0755), 0);
  const std::string client = readable.write("instance_client.py", read_file(KV_TEST_DATA_DIR "/instance_client.py"));
  std::string answer;
  pumpWhile([&] { answer = runClient("setpriv --reuid=65534 --regid=65534 --clear-groups ", address, "02", client); });
  // The wording of the refusal is left open, as the client may fail at the folder or at the
  // listener's check of the user id.
  EXPECT_NE(answer, "ack");
  // An empty answer would mean that the client never ran, and the check above would then pass for
  // nothing.
  EXPECT_FALSE(answer.empty());
  EXPECT_TRUE(got.empty());
}

TEST_P(SingleInstanceTest, ASocketLeftByAKilledInstanceIsTakenOver)
{
  // The killed instance: a child that listens and is killed with SIGKILL.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0)
  {
    SingleInstanceListener own(record, nullptr);
    const char ok = own.listen(name.c_str()) == SingleInstanceListen::Listening ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Keeps the socket open until the SIGKILL, which runs no destructor, so nothing is tidied up.
    pause();
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has tried to listen, so the second listener cannot get ahead of it.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  std::vector<int> got;
  SingleInstanceListener second(record, &got);
  // The child sits in pause() and never turns its loop, so a live instance must be recognised
  // without its handling anything.
  EXPECT_EQ(second.listen(name.c_str()), SingleInstanceListen::OtherInstance);
  kill(child, SIGKILL);
  // Once the child is reaped its descriptors are closed, so the next `listen` cannot still meet
  // the dying instance.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(second.listen(name.c_str()), SingleInstanceListen::Listening);
  bool found = false;
  pumpWhile([&] { found = single_instance_notify(name.c_str(), SINGLE_INSTANCE_CLOSE); });
  EXPECT_TRUE(found);
  EXPECT_EQ(got, std::vector<int>{2});
}

TEST_P(SingleInstanceTest, OfSeveralStartingTogetherOneListens)
{
  constexpr int ROUNDS = 5, STARTERS = 6;
  for (int round = 0; round < ROUNDS; round++)
  {
    const std::string roundName = name + "_" + std::to_string(round);
    if (GetParam())
    {
      // A stale socket from an earlier run makes every starter try the takeover.
      const std::string address = single_instance_address(roundName.c_str());
      mkdir((runtime + "/brannoc").c_str(), 0700);
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", address.c_str());
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
      // Closing a bound socket leaves its file behind, and connections to it are refused, as after
      // a crash.
      close(s);
    }
    int results[2], release[2];
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < STARTERS; i++)
    {
      const pid_t pid = fork();
      if (pid == 0)
      {
        // Each child drops its copy of the write end; otherwise the parent's close would not bring
        // end of file to the readers.
        close(release[1]);
        SingleInstanceListener own(record, nullptr);
        // Indexed by the enum's order: Listening 0 gives 'L', OtherInstance 1 'O', Failed 2 'F'.
        // Reordering the enum breaks this.
        const char r = "LOF"[int(own.listen(roundName.c_str()))];
        (void)!write(results[1], &r, 1);
        char c;
        (void)!read(release[0], &c, 1); // holds the socket until every starter answered
        _exit(0);
      }
      children.push_back(pid);
    }
    std::string answers;
    for (int i = 0; i < STARTERS; i++)
    {
      char r;
      ASSERT_EQ(read(results[0], &r, 1), 1);
      answers += r;
    }
    // Nothing is written: closing the last write end wakes all starters at once with end of file.
    close(release[1]);
    for (pid_t pid : children)
      waitpid(pid, nullptr, 0);
    close(results[0]);
    close(results[1]);
    close(release[0]);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'L'), 1) << answers;
    // With six starters the answers are one 'L' and five 'O' in any order; an 'F' fails the test.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'O'), STARTERS - 1) << answers;
  }
}

namespace
{
// A second start finds the instance that listens, and a message reaches it
// (it records into `got`).
void expectFoundAndTold(const std::string &name, uint8_t message, const std::vector<int> &got)
{
  SingleInstanceListener second(record, nullptr);
  EXPECT_EQ(second.listen(name.c_str()), SingleInstanceListen::OtherInstance);
  bool found = false;
  pumpWhile([&] { found = single_instance_notify(name.c_str(), message); });
  EXPECT_TRUE(found);
  // Compares the whole vector, so `got` must be empty before the call and the message must arrive
  // exactly once.
  EXPECT_EQ(got, std::vector<int>{message});
}

// The abstract namespace, where other users may hold our names.
class SingleInstanceAbstractTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to run a listener as another user";
    unsetenv("XDG_RUNTIME_DIR");
    name = "LauncherInForeign" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    ASSERT_TRUE(MsgLoop::open());
  }
  void TearDown() override
  {
    // TearDown runs after a skipped SetUp too, when no loop was opened.
    if (MsgLoop::isOpen())
      MsgLoop::close();
  }
  std::string name;
  static inline int counter = 0;
};
} // namespace

TEST_F(SingleInstanceAbstractTest, AListenerOfAnotherUserIsNoInstanceAndOursTakesTheNextName)
{
  ForeignListener squatter("@" + name);
  ASSERT_TRUE(squatter.listening());
  // It would acknowledge a message as an instance does; it gets none.
  EXPECT_FALSE(single_instance_notify(name.c_str(), SINGLE_INSTANCE_SHOW));

  std::vector<int> got;
  SingleInstanceListener first(record, &got);
  ASSERT_EQ(first.listen(name.c_str()), SingleInstanceListen::Listening);
  expectFoundAndTold(name, SINGLE_INSTANCE_SHOW, got);
}

TEST_F(SingleInstanceAbstractTest, OurInstanceOnALaterNameIsFoundWhenTheFirstIsFreeAgain)
{
  std::vector<int> got;
  // Declared outside the block to outlive the squatter, whose destructor kills and reaps the
  // process and so frees the first name.
  SingleInstanceListener first(record, &got);
  {
    ForeignListener squatter("@" + name);
    ASSERT_TRUE(squatter.listening());
    ASSERT_EQ(first.listen(name.c_str()), SingleInstanceListen::Listening);
  }
  // The plain name is free to bind now, yet a second start must still find the instance on its
  // numbered name.
  expectFoundAndTold(name, SINGLE_INSTANCE_CLOSE, got);
}

TEST(SingleInstanceRuntimeFolder, AFolderThatCannotBeUsedMeetsInTheAbstractNamespace)
{
  TempDir base("single_instance_runtime");
  struct Case
  {
    const char *what;
    std::string folder;
    mode_t mode;       // 0: none is made
    bool otherOwner;   // made and given to uid 65534 (root only)
    bool regularFile;
  } cases[] = {
    {"missing", base.file("missing"), 0, false, false},
    {"open to others", base.file("open"), 0755, false, false},
    {"another user's", base.file("theirs"), 0700, true, false},
    {"a file", base.file("file"), 0, false, true},
  };
  int round = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && geteuid() != 0)
      continue;
    if (c.mode)
    {
      ASSERT_EQ(mkdir(c.folder.c_str(), c.mode), 0);
      // mkdir's mode is cut by the umask: under 077, 0755 would become 0700 and make the folder
      // usable after all.
      ASSERT_EQ(chmod(c.folder.c_str(), c.mode), 0);
    }
    if (c.otherOwner)
    {
      ASSERT_EQ(chown(c.folder.c_str(), 65534, 65534), 0);
    }
    if (c.regularFile)
      base.write("file", "");
    setenv("XDG_RUNTIME_DIR", c.folder.c_str(), 1);
    const std::string name = "LauncherInRuntime" + std::to_string(getpid()) + "_" + std::to_string(round++);
    // The folder is set but unfit, so the address must be the same as with no folder set.
    EXPECT_EQ(single_instance_address(name.c_str()), "@" + name);
    ASSERT_TRUE(MsgLoop::open());
    std::vector<int> got;
    SingleInstanceListener first(record, &got);
    EXPECT_EQ(first.listen(name.c_str()), SingleInstanceListen::Listening);
    expectFoundAndTold(name, SINGLE_INSTANCE_SHOW, got);
    first.stop();
    MsgLoop::close();
    struct stat st;
    // Matters most for the folder of another user, where root would be able to create the entry.
    EXPECT_NE(stat((c.folder + "/brannoc").c_str(), &st), 0) << "nothing is made in a folder that cannot be used";
  }
  // Tests that run later in this process must not inherit the last unfit folder.
  unsetenv("XDG_RUNTIME_DIR");
}
