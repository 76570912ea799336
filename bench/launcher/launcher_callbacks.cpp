// launcher_callbacks: the latency from a worker's push of a script callback
// to the end of its run on the main thread, which waits in the message loop,
// against an eventfd ping between the same two threads. Prints p50 and p99
// of both and their ratio.
#include "../benchRow.h"
#include <script_cb.h>

#include <msg_loop.h>
#include <osApiWrappers/kvl_threadId.h>
#include <sqstdaux.h>
#include <velorn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int ROUNDS = 2000;
// Blocks of the two kinds alternate, so machine noise falls on both alike.
constexpr int BLOCKS = 10;
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> sentAt{0};
std::vector<double> latencies;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

SQInteger markArrival(HSQUIRRELVM)
{
  latencies.push_back(double(nowNs() - sentAt.load()) / 1000.0);
  return 0;
}

void signal(int fd)
{
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof(one));
}

void waitFor(int fd)
{
  pollfd p = {fd, POLLIN, 0};
  poll(&p, 1, -1);
  uint64_t v;
  (void)!read(fd, &v, sizeof(v));
}

double percentile(std::vector<double> v, double p)
{
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1))];
}

// The worker sends, the main thread takes it from the loop and answers on `ack`.
std::vector<double> callbackRounds(HSQUIRRELVM v, SqClosureHolder *closure)
{
  latencies.clear();
  const int ack = eventfd(0, EFD_CLOEXEC);
  std::thread worker([&] {
    for (int i = 0; i < ROUNDS; i++)
    {
      sentAt = nowNs();
      ScriptCbQueue::instance().push(std::make_unique<ScriptCbCalleeInt>(closure, false, i));
      waitFor(ack);
    }
  });
  while (int(latencies.size()) < ROUNDS)
  {
    MsgLoop::wait(nullptr, 0, 200);
    MsgRecord msg;
    while (MsgLoop::peek(msg))
      MsgLoop::dispatch(msg);
    const size_t before = latencies.size();
    while (ScriptCbQueue::instance().process())
    {
    }
    if (latencies.size() > before)
      signal(ack);
  }
  worker.join();
  close(ack);
  (void)v;
  return latencies;
}

std::vector<double> eventfdRounds()
{
  std::vector<double> out;
  const int ping = eventfd(0, EFD_CLOEXEC), pong = eventfd(0, EFD_CLOEXEC);
  std::thread worker([&] {
    for (int i = 0; i < ROUNDS; i++)
    {
      sentAt = nowNs();
      signal(ping);
      waitFor(pong);
    }
  });
  for (int i = 0; i < ROUNDS; i++)
  {
    waitFor(ping);
    out.push_back(double(nowNs() - sentAt.load()) / 1000.0);
    signal(pong);
  }
  worker.join();
  close(ping);
  close(pong);
  return out;
}
} // namespace

int main()
{
  init_main_thread_id();
  MsgLoop::open();
  MsgLoop::createWindow(nullptr, nullptr);
  HSQUIRRELVM v = sq_open(1024);
  sqstd_seterrorhandlers(v);
  script_vm_opened(v);
  sq_newclosure(v, markArrival, 0);
  HSQOBJECT f;
  sq_getstackobj(v, -1, &f);
  SqMainHolder holder;
  holder.assign(v, f, true);
  sq_poptop(v);

  eventfdRounds(); // warm both paths up
  callbackRounds(v, holder.get());
  std::vector<double> peer, cb;
  for (int b = 0; b < BLOCKS; b++)
  {
    const std::vector<double> p = eventfdRounds(), c = callbackRounds(v, holder.get());
    peer.insert(peer.end(), p.begin(), p.end());
    cb.insert(cb.end(), c.begin(), c.end());
  }
  const double p50 = percentile(cb, 0.5), p99 = percentile(cb, 0.99);
  const double peer50 = percentile(peer, 0.5), peer99 = percentile(peer, 0.99);
  printf("worker-to-script callback latency over %d rounds (microseconds)\n", ROUNDS * BLOCKS);
  printf("  callback queue: p50 %8.2f  p99 %8.2f\n", p50, p99);
  printf("  eventfd ping:   p50 %8.2f  p99 %8.2f\n", peer50, peer99);
  printf("  ratio:          p50 %8.2fx p99 %8.2fx (goal: p99 at most 2x)\n", p50 / peer50, p99 / peer99);
  bench_row("launcher worker-to-script callback, p50", p50 * 1e-6, "eventfd ping p50", peer50 * 1e-6);
  bench_row("launcher worker-to-script callback, p99", p99 * 1e-6, "eventfd ping p99", peer99 * 1e-6, 2);
  holder.reset();
  script_vm_closing(v);
  sq_close(v);
  MsgLoop::close();
  return 0;
}
