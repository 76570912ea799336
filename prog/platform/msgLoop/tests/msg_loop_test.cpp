/*
 * Exercises the message loop with real threads, pipes and timers. The fixture opens a loop for
 * each of its tests and creates the window whose procedure notes every message in `seen` before
 * answering it. So `seen` shows what reached the procedure, while a test's own peek loop shows
 * what left the queue and in which order. Several waits get a limit far beyond the event that
 * should end them, so an early return proves the wake-up. The last test uses no fixture and opens
 * no loop.
 */
#include "../msg_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Seen
{
  std::vector<MsgRecord> messages;
};

// Answers MSG_USER + 1 with twice w_param, so a sender can tell a real answer (21 gives 42) from
// the 0 of a closed loop. The rest goes to the default procedure, which the closing test relies
// on.
intptr_t recordingProc(MsgWindow *w, uint32_t m, uintptr_t wp, intptr_t lp)
{
  static_cast<Seen *>(MsgLoop::userData(w))->messages.push_back({w, m, wp, lp});
  if (m == MSG_USER + 1)
    return intptr_t(wp * 2);
  return MsgLoop::defaultProc(w, m, wp, lp);
}

// Runs the loop as the launcher does until MSG_QUIT or `ms` passed.
void runLoop(int ms)
{
  const Clock::time_point start = Clock::now();
  while (msSince(start) < ms)
  {
    // The short limit brings control back to the deadline check even when no message comes.
    MsgLoop::wait(nullptr, 0, 20);
    MsgRecord msg;
    while (MsgLoop::peek(msg))
    {
      if (msg.message == MSG_QUIT && !msg.window)
        return;
      MsgLoop::dispatch(msg);
    }
  }
}

class MsgLoopTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(MsgLoop::open());
    // Created first, so this is the main window, whose closing posts the quit.
    window = MsgLoop::createWindow(recordingProc, &seen);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { MsgLoop::close(); }

  Seen seen;
  MsgWindow *window = nullptr;
};
} // namespace

TEST_F(MsgLoopTest, PostsFromManyThreadsArriveInEachThreadsOrderAndWakeTheWait)
{
  constexpr int THREADS = 4, PER_THREAD = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([this, t] {
      for (int i = 0; i < PER_THREAD; i++)
        ASSERT_TRUE(MsgLoop::post(window, MSG_USER, uintptr_t(t), i));
    });
  for (std::thread &t : threads)
    t.join();
  // Starting at -1 makes 0 the first number expected from each thread. A lost, doubled or swapped
  // post breaks the step of one, while the interleaving between threads is left open.
  std::vector<intptr_t> last(THREADS, -1);
  MsgRecord msg;
  while (MsgLoop::peek(msg))
  {
    ASSERT_EQ(msg.message, uint32_t(MSG_USER));
    EXPECT_EQ(msg.lParam, last[msg.wParam] + 1);
    last[msg.wParam] = msg.lParam;
  }
  for (intptr_t l : last)
    EXPECT_EQ(l, PER_THREAD - 1);

  // A post from another thread ends a long wait at once.
  std::thread poster([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    MsgLoop::post(window, MSG_NULL, 0, 0);
  });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(MsgLoop::wait(nullptr, 0, 5000), MSG_WAIT_INPUT);
  EXPECT_LT(msSince(start), 1000);
  poster.join();
}

TEST_F(MsgLoopTest, SendWaitsForTheAnswerAndGetsNothingOnceTheLoopEnds)
{
  std::atomic<intptr_t> answer{-1};
  std::thread sender([&] { answer = MsgLoop::send(window, MSG_USER + 1, 21, 0); });
  // The sender is blocked until this thread dispatches its message, so the loop has to run before
  // the join; joining first would never return.
  runLoop(300);
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  // On the loop thread the procedure answers at once.
  EXPECT_EQ(MsgLoop::send(window, MSG_USER + 1, 5, 0), 10);

  // A send still waiting when the loop closes is answered empty, and sends
  // after the end do not block.
  std::thread late([&] { answer = MsgLoop::send(window, MSG_USER + 1, 21, 0); });
  // Waits until the send is queued but does not peek, so it is still unanswered when the loop
  // closes.
  while (MsgLoop::wait(nullptr, 0, 10) != MSG_WAIT_INPUT)
  {
  }
  MsgLoop::close();
  late.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(MsgLoop::send(window, MSG_USER + 1, 21, 0), 0);
  EXPECT_FALSE(MsgLoop::post(window, MSG_USER, 0, 0));
  ASSERT_TRUE(MsgLoop::open()); // for TearDown
}

TEST_F(MsgLoopTest, WindowTimersFireAtTheirPeriodAndYieldToPostedMessages)
{
  ASSERT_TRUE(MsgLoop::setTimer(window, 100, 100));
  ASSERT_TRUE(MsgLoop::setTimer(window, 110, 30));
  runLoop(520);
  int timer100 = 0, timer110 = 0;
  for (const MsgRecord &m : seen.messages)
    if (m.message == MSG_TIMER)
      (m.wParam == 100 ? timer100 : timer110)++;
  // A starved loop sees merged ticks, never extra ones.
  EXPECT_GE(timer100, 3);
  // At most five periods of 100 ms fit into 520 ms, so 6 leaves room for one late tick.
  EXPECT_LE(timer100, 6);
  EXPECT_GE(timer110, 6);

  // A fired timer never overtakes a posted message.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // The pause outlasts both periods, so ticks are pending before this post is made.
  ASSERT_TRUE(MsgLoop::post(window, MSG_USER, 7, 0));
  MsgRecord msg;
  ASSERT_TRUE(MsgLoop::peek(msg));
  EXPECT_EQ(msg.message, uint32_t(MSG_USER));
  ASSERT_TRUE(MsgLoop::peek(msg));
  EXPECT_EQ(msg.message, uint32_t(MSG_TIMER));

  MsgLoop::killTimer(window, 100);
  MsgLoop::killTimer(window, 110);
  // Clears whatever is still waiting; the pause after it is longer than either period, so a timer
  // that survived would show up.
  while (MsgLoop::peek(msg))
  {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(MsgLoop::peek(msg));
}

TEST_F(MsgLoopTest, DefaultCloseOfTheMainWindowEndsTheLoop)
{
  MsgWindow *other = MsgLoop::createWindow(nullptr, nullptr);
  EXPECT_EQ(MsgLoop::mainWindow(), window);
  // Closing another window does not quit.
  ASSERT_TRUE(MsgLoop::post(other, MSG_CLOSE, 0, 0));
  ASSERT_TRUE(MsgLoop::post(window, MSG_CLOSE, 0, 0));
  ASSERT_TRUE(MsgLoop::post(window, MSG_USER, 0, 0)); // dropped: the window is gone by then
  MsgRecord msg;
  std::vector<uint32_t> order;
  while (MsgLoop::peek(msg))
  {
    order.push_back(msg.message);
    MsgLoop::dispatch(msg);
  }
  EXPECT_FALSE(MsgLoop::isWindow(other));
  EXPECT_FALSE(MsgLoop::isWindow(window));
  // The quit is posted while the second close is dispatched and so lands behind MSG_USER, which
  // was queued before. MSG_DESTROY is missing here because it is sent straight to the procedure
  // and never queued.
  EXPECT_EQ(order, (std::vector<uint32_t>{MSG_CLOSE, MSG_CLOSE, MSG_USER, MSG_QUIT}));
  ASSERT_EQ(seen.messages.size(), 2u);
  EXPECT_EQ(seen.messages[0].message, uint32_t(MSG_CLOSE));
  EXPECT_EQ(seen.messages[1].message, uint32_t(MSG_DESTROY));
  EXPECT_EQ(MsgLoop::quitCode(), 0);
}

namespace
{
// Watches one pipe end and counts its calls, separating those that found input from those after a
// time-out.
struct PipeSource final : IMsgLoopPollSource
{
  int fd;
  int dispatched = 0, readable = 0;
  int wantTimeout = -1;
  int prepare(pollfd *fds, int max, int &timeout_ms) override
  {
    if (max < 1)
      return 0;
    fds[0] = {fd, POLLIN, 0};
    // Only ever lowers the limit, and -1 counts as no limit: with 3000 coming in and 20 wanted the
    // result is 20, with 10 coming in it stays 10.
    if (wantTimeout >= 0 && (timeout_ms < 0 || wantTimeout < timeout_ms))
      timeout_ms = wantTimeout;
    return 1;
  }
  void dispatch(const pollfd *fds, int count) override
  {
    dispatched++;
    if (count == 1 && (fds[0].revents & POLLIN))
    {
      // Reading the byte empties the pipe; left there, it would end the next wait at once.
      readable++;
      char c;
      (void)!read(fd, &c, 1);
    }
  }
};
} // namespace

TEST_F(MsgLoopTest, PollSourcesWakeTheWaitAndShortenItsTimeOut)
{
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  PipeSource source;
  source.fd = p[0];
  MsgLoop::addPollSource(&source);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)!write(p[1], "x", 1);
  });
  Clock::time_point start = Clock::now();
  // The source's descriptor ends the wait; it is not one of the loop's inputs.
  EXPECT_EQ(MsgLoop::wait(nullptr, 0, 3000), MSG_WAIT_TIMEOUT);
  EXPECT_LT(msSince(start), 1000);
  writer.join();
  EXPECT_EQ(source.readable, 1);

  // The pipe is empty now, so only the source's 20 ms can end this wait early. It is dispatched
  // after the time-out too, which makes the count 2.
  source.wantTimeout = 20;
  start = Clock::now();
  MsgLoop::wait(nullptr, 0, 3000);
  EXPECT_LT(msSince(start), 1000);
  EXPECT_EQ(source.dispatched, 2);

  // The source is a local object and has to be removed before it goes out of scope.
  MsgLoop::removePollSource(&source);
  MsgLoop::wait(nullptr, 0, 0);
  EXPECT_EQ(source.dispatched, 2);
  close(p[0]);
  close(p[1]);
}

TEST_F(MsgLoopTest, WaitReportsHandlesAndHonoursItsLimit)
{
  MsgPeriodicTimer timer(40);
  ASSERT_TRUE(timer.isOpen());
  const int handle = timer.handle();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(MsgLoop::wait(&handle, 1, 2000), MSG_WAIT_HANDLE);
  EXPECT_LT(msSince(start), 1000);
  // The wait left the tick unread, so the first call consumes it and the second finds nothing.
  EXPECT_TRUE(timer.fired());
  EXPECT_FALSE(timer.fired());
  start = Clock::now();
  EXPECT_EQ(MsgLoop::wait(nullptr, 0, 50), MSG_WAIT_TIMEOUT);
  EXPECT_GE(msSince(start), 45);
  timer.close();
  EXPECT_FALSE(timer.fired());
}

TEST_F(MsgLoopTest, ModalWaitKeepsDispatchingAndHandsQuitToTheOuterLoop)
{
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::thread worker([&] {
    for (int i = 0; i < 3; i++)
      MsgLoop::post(window, MSG_USER, uintptr_t(i), 0);
    // A send from a worker is answered while the main thread waits modally.
    EXPECT_EQ(MsgLoop::send(window, MSG_USER + 1, 4, 0), 8);
    (void)!write(p[1], "x", 1);
  });
  // The worker writes to the pipe only after its send was answered, so all three posts and the
  // send have reached the window by the time the handle ends the wait.
  EXPECT_TRUE(MsgLoop::modalWait(p[0], 3000));
  worker.join();
  EXPECT_EQ(seen.messages.size(), 4u);

  MsgLoop::postQuit(7);
  // The byte is still in the pipe, so the handle is readable here as well, and the quit must win
  // over it.
  EXPECT_FALSE(MsgLoop::modalWait(p[0], 3000));
  MsgRecord msg;
  ASSERT_TRUE(MsgLoop::peek(msg));
  EXPECT_EQ(msg.message, uint32_t(MSG_QUIT));
  EXPECT_EQ(MsgLoop::quitCode(), 7);
  close(p[0]);
  close(p[1]);
}

TEST_F(MsgLoopTest, ModalWaitKeepsThreadMessagesForTheOuterLoopInTheirOrder)
{
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const uint32_t bus = MsgLoop::registerMessage("ModalWaitBus");
  // The wait dispatches the window's messages and leaves the thread
  // messages, a quit among them, to the outer loop.
  for (const bool quit : {false, true})
  {
    seen.messages.clear();
    MsgLoop::post(nullptr, bus, 1, 0);
    MsgLoop::post(window, MSG_USER, 5, 0);
    MsgLoop::post(nullptr, bus, 2, 0);
    if (quit)
      MsgLoop::postQuit(3);
    else
      ASSERT_EQ(write(p[1], "x", 1), 1);
    MsgLoop::post(window, MSG_USER, 6, 0);
    // Without a quit the handle is readable before the wait begins, yet both queued window
    // messages must be dispatched first.
    EXPECT_EQ(MsgLoop::modalWait(p[0], 3000), !quit);
    std::vector<uintptr_t> dispatched;
    for (const MsgRecord &m : seen.messages)
      dispatched.push_back(m.wParam);
    // A quit ends the wait before the message behind it.
    const std::vector<uintptr_t> reached = quit ? std::vector<uintptr_t>{5} : std::vector<uintptr_t>{5, 6};
    EXPECT_EQ(dispatched, reached);
    std::vector<std::pair<uint32_t, uintptr_t>> outer;
    MsgRecord msg;
    while (MsgLoop::peek(msg))
      outer.push_back({msg.message, msg.wParam});
    std::vector<std::pair<uint32_t, uintptr_t>> expected = {{bus, 1}, {bus, 2}};
    // The kept messages go back ahead of what was never reached: bus 1, bus 2, quit 3, then the
    // window's 6.
    if (quit)
      expected.insert(expected.end(), {{MSG_QUIT, 3}, {MSG_USER, 6}});
    EXPECT_EQ(outer, expected) << "quit " << quit;
    char drained;
    // Empties the pipe for the second round, where only the quit may end the wait.
    if (!quit)
    {
      ASSERT_EQ(read(p[0], &drained, 1), 1);
    }
  }
  EXPECT_EQ(MsgLoop::quitCode(), 3);
  close(p[0]);
  close(p[1]);
}

TEST(MsgLoopRegistry, RegisteredMessagesAreStablePerNameAndOutsideTheFixedRange)
{
  const uint32_t a = MsgLoop::registerMessage("LauncherInA");
  const uint32_t b = MsgLoop::registerMessage("LauncherInB");
  EXPECT_GE(a, uint32_t(MSG_REGISTERED_FIRST));
  EXPECT_NE(a, b);
  EXPECT_EQ(MsgLoop::registerMessage("LauncherInA"), a);
}
