// The message loop of a program's main thread: the stand-in for the system's
// window messages.
//
// One loop per process, owned by the thread that opened it. Messages are
// records {window, message, wParam, lParam} in one queue guarded by a lock;
// a post writes to an eventfd, so the loop's single poll(2) wakes on posts,
// on the timerfds of window timers and periodic timers, and on the
// descriptors of extra poll sources (a toolkit's main context, an HTTP
// client's sockets). Window timers are not queued: like the system's, a
// fired timer yields one WM_TIMER when the queue is otherwise empty.
//
// A window is a procedure with user data. Messages to a window that has been
// destroyed are dropped. The default procedure answers WM_CLOSE by
// destroying the window and, for the loop's main window, posting WM_QUIT.
//
// Threads: `post`, `send`, `postQuit` and `registerMessage` from any thread;
// everything else on the loop's thread. A send from another thread waits for
// the loop to dispatch it and gets the procedure's answer, or 0 when the loop
// is closed before dispatching it.
#pragma once

#include <poll.h>
#include <stdint.h>

// The message numbers this system uses (the system's own values).
enum : uint32_t
{
  MSG_NULL = 0x0000,
  MSG_DESTROY = 0x0002,
  MSG_CLOSE = 0x0010,
  MSG_QUIT = 0x0012,
  MSG_TIMER = 0x0113,
  MSG_USER = 0x0400,
  MSG_APP = 0x8000,
  // Registered messages are numbered from here up to 0xFFFF.
  MSG_REGISTERED_FIRST = 0xC000,
};

struct MsgWindow;
typedef intptr_t (*MsgWindowProc)(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param);

struct MsgRecord
{
  MsgWindow *window; // null for a thread message (MSG_QUIT)
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// A descriptor set that the loop polls beside its own. The loop asks for the
// descriptors before every poll and hands the results back after it, all on
// the loop's thread. A source that is registered must stay alive until it is
// removed.
class IMsgLoopPollSource
{
public:
  virtual ~IMsgLoopPollSource() = default;
  // Fills at most `max` entries (fd and events) and returns how many; sets
  // `timeout_ms` lower when the source wants to be called sooner (it arrives
  // as the loop's own time-out; -1 means none).
  virtual int prepare(pollfd *fds, int max, int &timeout_ms) = 0;
  // The entries `prepare` gave, with their revents, after every poll (also
  // after a time-out, with revents 0).
  virtual void dispatch(const pollfd *fds, int count) = 0;
};

// A periodic timer on a timerfd: fires first one period after creation.
class MsgPeriodicTimer
{
public:
  explicit MsgPeriodicTimer(int period_ms);
  ~MsgPeriodicTimer() { close(); }
  MsgPeriodicTimer(const MsgPeriodicTimer &) = delete;
  MsgPeriodicTimer &operator=(const MsgPeriodicTimer &) = delete;

  bool isOpen() const { return fd >= 0; }
  // Whether it fired since the last call (consumes the ticks); false once closed.
  bool fired();
  void close();
  int handle() const { return fd; }

private:
  int fd = -1;
};

// Results of MsgLoop::wait.
enum
{
  MSG_WAIT_TIMEOUT = -1,
  MSG_WAIT_INPUT = 1,  // a message (or a fired window timer) is waiting
  MSG_WAIT_HANDLE = 0, // one of the handles became readable
};

class MsgLoop
{
public:
  // The loop of the calling thread, which becomes its owner; false when the
  // descriptors cannot be made or a loop is open already.
  static bool open();
  // Ends the loop: pending sends are answered 0, the queue is dropped,
  // windows and timers are destroyed; later posts fail, later sends answer 0.
  static void close();
  static bool isOpen();
  static bool isLoopThread();

  // Any thread. False when no loop is open.
  static bool post(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param);
  static bool postQuit(int exit_code);
  // Any thread: on the loop thread the procedure is called at once;
  // elsewhere the caller waits for the dispatch (0 when the loop closes first).
  static intptr_t send(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param);
  // The same name gives the same number; 0 when the range is used up.
  static uint32_t registerMessage(const char *name);

  // One poll: returns when a message waits, when one of `handles` is
  // readable (not consumed), or after `timeout_ms` (-1: without limit).
  // Poll sources are prepared and dispatched around it.
  static int wait(const int *handles, int handle_count, int timeout_ms);
  // Takes the oldest message; a fired window timer yields MSG_TIMER when no
  // posted message is left. False when nothing waits.
  static bool peek(MsgRecord &msg);
  // Calls the window's procedure; messages to destroyed windows and thread
  // messages answer 0.
  static intptr_t dispatch(const MsgRecord &msg);
  // A nested loop for a modal wait: dispatches messages until `handle` is
  // readable or `timeout_ms` passed (-1: without limit); true when the
  // handle came. Thread messages are the outer loop's: they are kept and
  // put back at the head of the queue, in the order they came, when the
  // wait ends. A MSG_QUIT ends it and goes back the same way.
  static bool modalWait(int handle, int timeout_ms);

  static void addPollSource(IMsgLoopPollSource *source);
  static void removePollSource(IMsgLoopPollSource *source);

  // Windows. The first window created becomes the main window.
  static MsgWindow *createWindow(MsgWindowProc proc, void *user_data);
  // Sends MSG_DESTROY, then forgets the window; its timers stop.
  static void destroyWindow(MsgWindow *window);
  static bool isWindow(MsgWindow *window);
  static MsgWindow *mainWindow();
  static void *userData(MsgWindow *window);
  static intptr_t defaultProc(MsgWindow *window, uint32_t message, uintptr_t w_param, intptr_t l_param);
  // A periodic window timer: MSG_TIMER with wParam `id`; setting an id again
  // changes its period.
  static bool setTimer(MsgWindow *window, uintptr_t id, int period_ms);
  static void killTimer(MsgWindow *window, uintptr_t id);
  // The exit code of the last MSG_QUIT seen by peek.
  static int quitCode();
};
