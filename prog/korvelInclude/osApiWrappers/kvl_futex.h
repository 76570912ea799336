// The one-word mutex: 0 free, 1 held, 2 held with possible sleepers.
//
// The uncontended lock and unlock are one locked instruction each; only
// contention calls out of line, where the waiter spins briefly and then
// sleeps on the word itself (the futex call) or, before the futex call is
// enabled, waits with the engine's back-off. No owner check, no fairness: a
// thread that arrives while the word is 0 takes it before sleepers.
#pragma once

#include <atomic>
#include <stdint.h>

using futex_word_t = std::atomic<int32_t>;

// The contended lock path; returns with the word at 2.
void futex_lock_slow(futex_word_t &word);
// Wakes one sleeper on the word (nothing while the futex call is disabled).
void futex_wake_one(futex_word_t &word);
// Enables sleeping on the word through the futex call. Called once by the
// main-thread start-up; `enable` false keeps the back-off waiting (tests).
void init_win_wait_on_address(bool enable = true);
bool is_wait_on_address_enabled();

inline void futex_lock(futex_word_t &word)
{
  int32_t expected = 0;
  if (!word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
    futex_lock_slow(word);
}

inline bool futex_try_lock(futex_word_t &word)
{
  int32_t expected = 0;
  return word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

inline void futex_unlock(futex_word_t &word)
{
  if (word.exchange(0, std::memory_order_release) == 2)
    futex_wake_one(word);
}

class ScopedFutexLock
{
public:
  explicit ScopedFutexLock(futex_word_t &w) : word(w) { futex_lock(word); }
  ~ScopedFutexLock() { futex_unlock(word); }
  ScopedFutexLock(const ScopedFutexLock &) = delete;
  ScopedFutexLock &operator=(const ScopedFutexLock &) = delete;

private:
  futex_word_t &word;
};
