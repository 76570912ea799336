// The loop's state is one record guarded by `lock`: the queue, the live
// windows, the registered names and the answer slots of cross-thread sends.
// The loop thread alone touches windows' timers and the poll sources; other
// threads only append to the queue and write the eventfd.
#include "msg_loop.h"

#include <util/kvl_log.h>

#include <errno.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A pointer to a window is valid only while LoopState::windows holds it. Both destroyWindow and
// close delete windows, so a pointer from a caller or a queued message is looked up there before
// it is read through.
struct MsgWindow
{
  MsgWindowProc proc;
  void *userData;
  struct Timer
  {
    uintptr_t id;
    std::unique_ptr<MsgPeriodicTimer> timer;
  };
  std::vector<Timer> timers;
};

namespace
{
// The waiting side of a send from another thread.
struct SendSlot
{
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  intptr_t result = 0;

  // The first answer wins, so a later one cannot change the result the sender is about to read.
  // close and peek call this with the state lock held; code holding a slot's lock must therefore
  // never take the state lock.
  void answer(intptr_t value)
  {
    std::lock_guard<std::mutex> guard(lock);
    if (done)
      return;
    result = value;
    done = true;
    answered.notify_all();
  }
};

struct Entry
{
  MsgRecord msg;
  std::shared_ptr<SendSlot> slot; // null for a post
};

// Poll entries of the loop's own, before the sources' ones.
constexpr int MAX_POLL_ENTRIES = 256;

struct LoopState
{
  std::mutex lock;
  bool open = false;
  std::thread::id owner;
  int wakeFd = -1;
  std::deque<Entry> queue;
  std::set<MsgWindow *> windows;
  MsgWindow *mainWindow = nullptr;
  std::map<std::string, uint32_t> registered;
  uint32_t nextRegistered = MSG_REGISTERED_FIRST;
  std::vector<IMsgLoopPollSource *> sources;
  std::shared_ptr<SendSlot> inFlight; // the send taken by the last peek
  int quitCode = 0;
};

LoopState &state()
{
  static LoopState s;
  return s;
}

void drainWakeFd(int fd)
{
  // A read returns the whole count and resets it to zero, so the next one fails on the
  // non-blocking descriptor and ends the loop.
  uint64_t count;
  while (read(fd, &count, sizeof(count)) == sizeof(count))
  {
  }
}

void wake(int fd)
{
  const uint64_t one = 1;
  // Only an interrupted write is repeated. If the counter is full the write fails, but the
  // descriptor is then readable already, which is all a waiter needs.
  while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR)
  {
  }
}

bool timerFired(int fd)
{
  // Polls with no wait and does not read, so the expiry stays pending until fired() takes it.
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// The procedure is looked up under the lock but called without it, because procedures call back
// into MsgLoop and the mutex is not recursive. A message for no window, or for one destroyed while
// the message was queued, gives 0.
intptr_t callProc(const MsgRecord &msg)
{
  LoopState &s = state();
  MsgWindowProc proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (msg.window && s.windows.count(msg.window))
      proc = msg.window->proc;
  }
  return proc ? proc(msg.window, msg.message, msg.wParam, msg.lParam) : 0;
}

uint64_t nowMs()
{
  return uint64_t(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Answers 0 for a send that was peeked but never dispatched; without this its sender would wait
// forever. The caller holds the state lock.
void answerInFlight(LoopState &s)
{
  if (s.inFlight)
  {
    s.inFlight->answer(0);
    s.inFlight.reset();
  }
}

// The thread messages a modal wait took: no window procedure takes them
// there, so they go back to the head of the queue, in the order they came,
// when the wait ends, for the loop that handles them.
class KeptThreadMessages
{
public:
  KeptThreadMessages() = default;
  KeptThreadMessages(const KeptThreadMessages &) = delete;
  KeptThreadMessages &operator=(const KeptThreadMessages &) = delete;
  ~KeptThreadMessages()
  {
    if (kept.empty())
      return;
    LoopState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.open)
      return;
    // Pushing to the front from last to first keeps the order: with A, B kept and C queued, B goes
    // in and then A, giving A, B, C. They return without a slot, since a sender among them is
    // answered through inFlight.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
      s.queue.push_front({*it, nullptr});
    wake(s.wakeFd);
  }
  void keep(const MsgRecord &msg) { kept.push_back(msg); }

private:
  std::vector<MsgRecord> kept;
};
} // namespace

MsgPeriodicTimer::MsgPeriodicTimer(int period_ms)
{
  if (period_ms <= 0)
    return;
  fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0)
  {
    logerr("timerfd_create failed, errno %d", errno);
    return;
  }
  itimerspec spec = {};
  spec.it_interval.tv_sec = period_ms / 1000;
  // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  spec.it_interval.tv_nsec = long(period_ms % 1000) * 1000000L;
  // The first expiry comes after one full period; a zero it_value would leave the timer disarmed.
  spec.it_value = spec.it_interval;
  if (timerfd_settime(fd, 0, &spec, nullptr) != 0)
  {
    logerr("timerfd_settime failed, errno %d", errno);
    close();
  }
}

// Reads the number of periods elapsed since the last read and resets it. The descriptor is
// non-blocking, so it returns false at once when none has.
bool MsgPeriodicTimer::fired()
{
  if (fd < 0)
    return false;
  uint64_t ticks = 0;
  return read(fd, &ticks, sizeof(ticks)) == sizeof(ticks) && ticks > 0;
}

void MsgPeriodicTimer::close()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

bool MsgLoop::open()
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.open)
    return false;
  s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.wakeFd < 0)
  {
    logerr("eventfd failed, errno %d", errno);
    return false;
  }
  s.open = true;
  s.owner = std::this_thread::get_id();
  s.quitCode = 0;
  return true;
}

// Each waiting sender, queued or in flight, is answered 0 so that no thread stays blocked on a
// loop that is gone. Windows are deleted without MSG_DESTROY. Registered message names are kept,
// so their numbers still hold after another open.
void MsgLoop::close()
{
  LoopState &s = state();
  std::set<MsgWindow *> windows;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.open)
      return;
    s.open = false;
    for (Entry &e : s.queue)
      if (e.slot)
        e.slot->answer(0);
    s.queue.clear();
    answerInFlight(s);
    windows.swap(s.windows);
    s.mainWindow = nullptr;
    s.sources.clear();
    ::close(s.wakeFd);
    s.wakeFd = -1;
  }
  for (MsgWindow *w : windows)
    delete w;
}

bool MsgLoop::isOpen()
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.open;
}

bool MsgLoop::isLoopThread()
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.open && s.owner == std::this_thread::get_id();
}

bool MsgLoop::post(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param)
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.open)
    return false;
  s.queue.push_back({{window, message, w_param, l_param}, nullptr});
  wake(s.wakeFd);
  return true;
}

bool MsgLoop::postQuit(int exit_code) { return post(nullptr, MSG_QUIT, uintptr_t(exit_code), 0); }

intptr_t MsgLoop::send(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param)
{
  // The loop thread must call the procedure directly: queueing and then waiting would block the
  // only thread that can answer.
  if (isLoopThread())
    return callProc({window, message, w_param, l_param});
  auto slot = std::make_shared<SendSlot>();
  {
    LoopState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.open)
      return 0;
    s.queue.push_back({{window, message, w_param, l_param}, slot});
    wake(s.wakeFd);
  }
  // The state lock is released by now, so the loop can take the entry. The wait has no timeout and
  // ends through dispatch, the next peek or close; the shared pointer keeps the slot alive for
  // whichever side finishes last.
  std::unique_lock<std::mutex> wait(slot->lock);
  slot->answered.wait(wait, [&] { return slot->done; });
  return slot->result;
}

uint32_t MsgLoop::registerMessage(const char *name)
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.registered.find(name);
  if (it != s.registered.end())
    return it->second;
  // Numbers run up to 0xFFFF and are never reused; after that a new name gets 0, while known names
  // still find theirs.
  if (s.nextRegistered > 0xFFFF)
    return 0;
  return s.registered[name] = s.nextRegistered++;
}

int MsgLoop::wait(const int *handles, int handle_count, int timeout_ms)
{
  LoopState &s = state();
  pollfd fds[MAX_POLL_ENTRIES];
  int count = 0;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.open)
      return MSG_WAIT_TIMEOUT;
    // Drained before the queue is checked, both under the lock that post holds while it appends
    // and wakes. A message arriving after an empty check therefore leaves the descriptor readable,
    // and the poll below returns at once.
    drainWakeFd(s.wakeFd);
    if (!s.queue.empty())
      return MSG_WAIT_INPUT;
    // The array is laid out as wake descriptor, timers, the caller's handles, then the sources'
    // entries. handlesAt and ownCount mark the borders that decide the result below.
    fds[count++] = {s.wakeFd, POLLIN, 0};
    for (MsgWindow *w : s.windows)
      for (const MsgWindow::Timer &t : w->timers)
        if (count < MAX_POLL_ENTRIES)
          fds[count++] = {t.timer->handle(), POLLIN, 0};
  }
  const int handlesAt = count;
  for (int i = 0; i < handle_count && count < MAX_POLL_ENTRIES; i++)
    fds[count++] = {handles[i], POLLIN, 0};
  const int ownCount = count;
  // Works on a copy, so a source that adds or removes sources while it runs does not upset the
  // loops, and the indexes in sourceAt still match.
  std::vector<IMsgLoopPollSource *> sources = s.sources;
  std::vector<int> sourceAt, sourceCount;
  for (IMsgLoopPollSource *src : sources)
  {
    sourceAt.push_back(count);
    const int n = src->prepare(fds + count, MAX_POLL_ENTRIES - count, timeout_ms);
    sourceCount.push_back(n);
    count += n;
  }
  int ready;
  do
    ready = poll(fds, nfds_t(count), timeout_ms);
  while (ready < 0 && errno == EINTR);
  // After a failed poll the revents hold no result, so they are cleared before the sources and the
  // checks below read them.
  if (ready < 0)
    for (int i = 0; i < count; i++)
      fds[i].revents = 0;
  for (size_t i = 0; i < sources.size(); i++)
    sources[i]->dispatch(fds + sourceAt[i], sourceCount[i]);

  // Messages and timers win over handles: if both are ready the caller sees MSG_WAIT_INPUT, which
  // is why modalWait polls its handle again after emptying the queue.
  for (int i = 0; i < handlesAt; i++)
    if (fds[i].revents & POLLIN)
      return MSG_WAIT_INPUT;
  for (int i = handlesAt; i < ownCount; i++)
    if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
      return MSG_WAIT_HANDLE;
  return MSG_WAIT_TIMEOUT;
}

bool MsgLoop::peek(MsgRecord &msg)
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Asking for the next message ends the previous one, so a send must be dispatched before the
  // next peek or its sender gets 0.
  answerInFlight(s);
  if (!s.open)
    return false;
  if (!s.queue.empty())
  {
    Entry e = std::move(s.queue.front());
    s.queue.pop_front();
    msg = e.msg;
    s.inFlight = std::move(e.slot);
    if (msg.message == MSG_QUIT && !msg.window)
      s.quitCode = int(msg.wParam);
    return true;
  }
  // Timers are looked at only when the queue is empty, so posted messages always go first.
  for (MsgWindow *w : s.windows)
    for (MsgWindow::Timer &t : w->timers)
      if (timerFired(t.timer->handle()))
      {
        // One read takes all elapsed periods: a 10 ms timer left alone for 35 ms yields one
        // MSG_TIMER, not three.
        t.timer->fired();
        msg = {w, MSG_TIMER, t.id, 0};
        return true;
      }
  return false;
}

intptr_t MsgLoop::dispatch(const MsgRecord &msg)
{
  LoopState &s = state();
  std::shared_ptr<SendSlot> slot;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Moved out before the procedure runs, since the procedure may run a modal wait whose peek
    // would otherwise answer this send with 0. The slot belongs to the last peek whatever `msg`
    // is, so pass the record that peek just returned.
    slot = std::move(s.inFlight);
  }
  const intptr_t result = callProc(msg);
  if (slot)
    slot->answer(result);
  return result;
}

bool MsgLoop::modalWait(int handle, int timeout_ms)
{
  KeptThreadMessages threadMessages;
  const uint64_t start = nowMs();
  for (;;)
  {
    int remaining = -1;
    if (timeout_ms >= 0)
    {
      const uint64_t now = nowMs();
      if (now - start >= uint64_t(timeout_ms))
        return false;
      // Worked out anew each round, since messages end the wait early: with 1000 ms allowed and
      // 300 gone, 700 remain. A negative timeout waits without limit.
      remaining = int(uint64_t(timeout_ms) - (now - start));
    }
    if (wait(&handle, 1, remaining) == MSG_WAIT_HANDLE)
      return true;
    MsgRecord msg;
    while (peek(msg))
    {
      if (msg.window)
      {
        dispatch(msg);
        continue;
      }
      // Held outside the queue, because a message put back at once would be peeked again without
      // end. A quit also ends the wait, and the destructor hands it to the outer loop.
      threadMessages.keep(msg);
      if (msg.message == MSG_QUIT)
        return false;
    }
    pollfd p = {handle, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
      return true;
    if (!isOpen())
      return false;
  }
}

void MsgLoop::addPollSource(IMsgLoopPollSource *source)
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (std::find(s.sources.begin(), s.sources.end(), source) == s.sources.end())
    s.sources.push_back(source);
}

void MsgLoop::removePollSource(IMsgLoopPollSource *source)
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.sources.erase(std::remove(s.sources.begin(), s.sources.end(), source), s.sources.end());
}

MsgWindow *MsgLoop::createWindow(MsgWindowProc proc, void *user_data)
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.open)
    return nullptr;
  MsgWindow *w = new MsgWindow{proc ? proc : defaultProc, user_data, {}};
  s.windows.insert(w);
  // The first window created while there is no main one takes the role; destroying it does not
  // promote a window that already exists.
  if (!s.mainWindow)
    s.mainWindow = w;
  return w;
}

void MsgLoop::destroyWindow(MsgWindow *window)
{
  LoopState &s = state();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.windows.count(window))
      return;
  }
  // Called without the lock and with the window still listed, so the procedure can use userData
  // and other MsgLoop calls during MSG_DESTROY.
  window->proc(window, MSG_DESTROY, 0, 0);
  std::lock_guard<std::mutex> guard(s.lock);
  s.windows.erase(window);
  if (s.mainWindow == window)
    s.mainWindow = nullptr;
  delete window;
}

bool MsgLoop::isWindow(MsgWindow *window)
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return window && s.windows.count(window);
}

MsgWindow *MsgLoop::mainWindow()
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.mainWindow;
}

void *MsgLoop::userData(MsgWindow *window) { return isWindow(window) ? window->userData : nullptr; }

intptr_t MsgLoop::defaultProc(MsgWindow *window, uint32_t message, uintptr_t, intptr_t)
{
  if (message != MSG_CLOSE)
    return 0;
  // Asked before destroyWindow, which clears mainWindow and would make the answer false.
  const bool main = mainWindow() == window;
  destroyWindow(window);
  if (main)
    postQuit(0);
  return 0;
}

bool MsgLoop::setTimer(MsgWindow *window, uintptr_t id, int period_ms)
{
  if (!isWindow(window))
    return false;
  auto timer = std::make_unique<MsgPeriodicTimer>(period_ms);
  // A period of zero or less creates no timer descriptor, so the call fails and an existing timer
  // with this id keeps running.
  if (!timer->isOpen())
    return false;
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  for (MsgWindow::Timer &t : window->timers)
    if (t.id == id)
    {
      t.timer = std::move(timer);
      return true;
    }
  window->timers.push_back({id, std::move(timer)});
  return true;
}

void MsgLoop::killTimer(MsgWindow *window, uintptr_t id)
{
  if (!isWindow(window))
    return;
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto &timers = window->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [id](const MsgWindow::Timer &t) { return t.id == id; }),
    timers.end());
}

int MsgLoop::quitCode()
{
  LoopState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.quitCode;
}
