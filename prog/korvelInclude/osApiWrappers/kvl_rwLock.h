// Reader/writer locks.
//
// - The slim lock (`os_rwlock_*`): neither reentrant nor upgradable.
// - `OSReentrantReadWriteLock`: the slim lock plus an owner and a per-thread
//   read depth, so the writer may nest write and read locks and readers may
//   nest reads. A thread that holds only a read lock must not ask for the
//   write lock. Unbalanced unlocks stop the process at a breakpoint trap.
// - The spin lock: one 32-bit word, bits 0-15 readers holding it, bits 16-30
//   writers holding or waiting, bit 31 a writer holds it. Writers are
//   preferred: once one waits, new readers wait too.
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>

struct os_rwlock_t
{
  pthread_rwlock_t lock;
};

void os_rwlock_init(os_rwlock_t &l);
void os_rwlock_destroy(os_rwlock_t &l);
void os_rwlock_lock_shared(os_rwlock_t &l);
bool os_rwlock_try_lock_shared(os_rwlock_t &l);
void os_rwlock_unlock_shared(os_rwlock_t &l);
void os_rwlock_lock_exclusive(os_rwlock_t &l);
void os_rwlock_unlock_exclusive(os_rwlock_t &l);

class OSReentrantReadWriteLock
{
public:
  OSReentrantReadWriteLock();
  ~OSReentrantReadWriteLock() { rtlsDestroy(); }
  OSReentrantReadWriteLock(const OSReentrantReadWriteLock &) = delete;
  OSReentrantReadWriteLock &operator=(const OSReentrantReadWriteLock &) = delete;

  void lockRead();
  void unlockRead();
  void lockWrite();
  void unlockWrite();

private:
  void rtlsDestroy();
  intptr_t readDepth() const;
  void setReadDepth(intptr_t depth);

  os_rwlock_t slim;
  std::atomic<int64_t> owner{0};
  pthread_key_t rtls;
  int writeDepth = 0;
};

class ScopedReadLock
{
public:
  explicit ScopedReadLock(OSReentrantReadWriteLock *l) : lock(l)
  {
    if (lock)
      lock->lockRead();
  }
  explicit ScopedReadLock(OSReentrantReadWriteLock &l) : ScopedReadLock(&l) {}
  ~ScopedReadLock()
  {
    if (lock)
      lock->unlockRead();
  }
  ScopedReadLock(const ScopedReadLock &) = delete;
  ScopedReadLock &operator=(const ScopedReadLock &) = delete;

private:
  OSReentrantReadWriteLock *lock;
};

class ScopedWriteLock
{
public:
  explicit ScopedWriteLock(OSReentrantReadWriteLock *l) : lock(l)
  {
    if (lock)
      lock->lockWrite();
  }
  explicit ScopedWriteLock(OSReentrantReadWriteLock &l) : ScopedWriteLock(&l) {}
  ~ScopedWriteLock()
  {
    if (lock)
      lock->unlockWrite();
  }
  ScopedWriteLock(const ScopedWriteLock &) = delete;
  ScopedWriteLock &operator=(const ScopedWriteLock &) = delete;

private:
  OSReentrantReadWriteLock *lock;
};

using spin_rw_word_t = std::atomic<uint32_t>;

constexpr uint32_t SPIN_RW_READERS_MASK = 0xFFFFu;
constexpr uint32_t SPIN_RW_ONE_WRITER = 0x10000u;
constexpr uint32_t SPIN_RW_WRITER_HOLDS = 0x80000000u;

// The readers' slow path: waits until no writer holds or waits.
void spin_rw_lock_read_contended(spin_rw_word_t &word);
// The writer's slow path (its count already added).
void spin_rw_lock_write_contended(spin_rw_word_t &word);

inline void spin_rw_lock_read(spin_rw_word_t &word)
{
  if (word.fetch_add(1, std::memory_order_acquire) + 1 > SPIN_RW_READERS_MASK)
    spin_rw_lock_read_contended(word);
}
inline void spin_rw_unlock_read(spin_rw_word_t &word) { word.fetch_sub(1, std::memory_order_release); }
inline void spin_rw_lock_write(spin_rw_word_t &word)
{
  uint32_t expected = 0;
  if (!word.compare_exchange_strong(expected, SPIN_RW_WRITER_HOLDS | SPIN_RW_ONE_WRITER, std::memory_order_acquire))
    spin_rw_lock_write_contended(word);
}
// Clears the writer bit and removes this writer from the count in one step.
inline void spin_rw_unlock_write(spin_rw_word_t &word) { word.fetch_add(0x7FFF0000u, std::memory_order_release); }

class ScopedSpinRwReadLock
{
public:
  explicit ScopedSpinRwReadLock(spin_rw_word_t *w) : word(w)
  {
    if (word)
      spin_rw_lock_read(*word);
  }
  ~ScopedSpinRwReadLock()
  {
    if (word)
      spin_rw_unlock_read(*word);
  }
  ScopedSpinRwReadLock(const ScopedSpinRwReadLock &) = delete;
  ScopedSpinRwReadLock &operator=(const ScopedSpinRwReadLock &) = delete;

private:
  spin_rw_word_t *word;
};

class ScopedSpinRwWriteLock
{
public:
  explicit ScopedSpinRwWriteLock(spin_rw_word_t *w) : word(w)
  {
    if (word)
      spin_rw_lock_write(*word);
  }
  ~ScopedSpinRwWriteLock()
  {
    if (word)
      spin_rw_unlock_write(*word);
  }
  ScopedSpinRwWriteLock(const ScopedSpinRwWriteLock &) = delete;
  ScopedSpinRwWriteLock &operator=(const ScopedSpinRwWriteLock &) = delete;

private:
  spin_rw_word_t *word;
};
