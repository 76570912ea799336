// The C library's functions are found with dlsym(RTLD_NEXT) on first use,
// which also lands on a sanitizer's interceptor when one sits in between.
#include "signal_guard.h"

#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>

namespace
{
using SigactionFn = int (*)(int, const struct sigaction *, struct sigaction *);
using SignalFn = sighandler_t (*)(int, sighandler_t);

std::atomic<uint64_t> protected_mask{0}; // bit n-1 for signal n

SigactionFn real_sigaction_fn()
{
  // Two threads that get here first both look the symbol up and store the same pointer, so no lock
  // is needed. A failed lookup leaves null, and the next call tries again.
  static std::atomic<SigactionFn> fn{nullptr};
  SigactionFn f = fn.load(std::memory_order_acquire);
  if (!f)
  {
    f = reinterpret_cast<SigactionFn>(dlsym(RTLD_NEXT, "sigaction"));
    fn.store(f, std::memory_order_release);
  }
  return f;
}

SignalFn real_signal_fn()
{
  static std::atomic<SignalFn> fn{nullptr};
  SignalFn f = fn.load(std::memory_order_acquire);
  if (!f)
  {
    f = reinterpret_cast<SignalFn>(dlsym(RTLD_NEXT, "signal"));
    fn.store(f, std::memory_order_release);
  }
  return f;
}

bool in_range(int sig) { return sig >= 1 && sig <= 64; }
} // namespace

// The mask is built aside and stored once, so a bad number returns false with the earlier list
// still in force. An empty list stores 0, which protects nothing.
bool crash_signal_guard_enable(const int *signals, int count)
{
  uint64_t mask = 0;
  for (int i = 0; i < count; i++)
  {
    if (!in_range(signals[i]))
      return false;
    // SIGSEGV, 11 on Linux, sets bit 10 (0x400); a signal listed twice sets the same bit again.
    mask |= uint64_t(1) << (signals[i] - 1);
  }
  real_sigaction_fn(); // resolved now, not first inside a crash
  protected_mask.store(mask);
  return true;
}

void crash_signal_guard_disable() { protected_mask.store(0); }

bool crash_signal_guard_is_protected(int sig)
{
  // The range test comes first because the shift is defined only for 0 to 63.
  return in_range(sig) && (protected_mask.load() & (uint64_t(1) << (sig - 1))) != 0;
}

int crash_signal_guard_real_sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
  SigactionFn f = real_sigaction_fn();
  if (!f)
  {
    errno = ENOSYS;
    return -1;
  }
  return f(sig, act, old);
}

extern "C" int sigaction(int sig, const struct sigaction *act, struct sigaction *old) noexcept
{
  // With act dropped the call becomes a query: old receives the action in force and the handler
  // stays.
  if (act && crash_signal_guard_is_protected(sig))
    return crash_signal_guard_real_sigaction(sig, nullptr, old);
  return crash_signal_guard_real_sigaction(sig, act, old);
}

extern "C" sighandler_t signal(int sig, sighandler_t handler) noexcept
{
  if (crash_signal_guard_is_protected(sig))
  {
    // signal has to return the former handler, so a query fetches it and the new one is ignored.
    struct sigaction current;
    if (crash_signal_guard_real_sigaction(sig, nullptr, &current) != 0)
      return SIG_ERR;
    return current.sa_handler;
  }
  SignalFn f = real_signal_fn();
  return f ? f(sig, handler) : SIG_ERR;
}
