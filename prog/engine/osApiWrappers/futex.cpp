// The contended path of the one-word mutex.
#include <osApiWrappers/kvl_futex.h>
#include "backOffWait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Waiting and waking both test this flag. While it is off, waiters poll the word and
// futex_wake_one does nothing.
std::atomic<bool> futex_call_enabled{false};

// Spins at most 32 iterations while the word is held; 0 when it became free,
// else the last value seen.
int32_t short_spin(futex_word_t &word)
{
  // The pauses per round go 1, 2, 4, 8 and then stay at 16, so a full spin makes 15 + 28 * 16 =
  // 463 pauses.
  int pauses = 1;
  for (int i = 0; i < 32; i++)
  {
    int32_t v = word.load(std::memory_order_relaxed);
    if (v == 0)
      return 0;
    for (int p = 0; p < pauses; p++)
      cpu_pause();
    if (pauses < 16)
      pauses *= 2;
  }
  return word.load(std::memory_order_relaxed);
}

void sleep_while_contended(futex_word_t &word)
{
  // The kernel sleeps only if the word still holds 2, so a release just before the call is not
  // missed. An early return is harmless because the caller checks again.
  if (futex_call_enabled.load(std::memory_order_relaxed))
    syscall(SYS_futex, reinterpret_cast<int32_t *>(&word), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  else
    back_off_wait([&] { return word.load(std::memory_order_relaxed) != 0; });
}
} // namespace

static_assert(sizeof(futex_word_t) == sizeof(int32_t), "the futex call needs a plain 32-bit word");

void futex_lock_slow(futex_word_t &word)
{
  int32_t seen = short_spin(word);
  if (seen == 0)
  {
    int32_t expected = 0;
    if (word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
      return;
    seen = expected;
  }
  for (;;)
  {
    // The lock is taken with 2, not 1, because other threads may still be asleep and the unlocker
    // must know to wake one. If 2 was already seen, the exchange would change nothing.
    if (seen != 2 && word.exchange(2, std::memory_order_acquire) == 0)
      return;
    sleep_while_contended(word);
    seen = short_spin(word);
  }
}

void futex_wake_one(futex_word_t &word)
{
  if (futex_call_enabled.load(std::memory_order_relaxed))
    syscall(SYS_futex, reinterpret_cast<int32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void init_win_wait_on_address(bool enable) { futex_call_enabled.store(enable); }
bool is_wait_on_address_enabled() { return futex_call_enabled.load(); }
