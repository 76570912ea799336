// The slim, reentrant and spin reader/writer locks.
#include <osApiWrappers/kvl_rwLock.h>
#include <osApiWrappers/kvl_threadId.h>
#include <util/kvl_fatal.h>
#include "backOffWait.h"


void os_rwlock_init(os_rwlock_t &l) { pthread_rwlock_init(&l.lock, nullptr); }
void os_rwlock_destroy(os_rwlock_t &l) { pthread_rwlock_destroy(&l.lock); }
void os_rwlock_lock_shared(os_rwlock_t &l) { pthread_rwlock_rdlock(&l.lock); }
bool os_rwlock_try_lock_shared(os_rwlock_t &l) { return pthread_rwlock_tryrdlock(&l.lock) == 0; }
void os_rwlock_unlock_shared(os_rwlock_t &l) { pthread_rwlock_unlock(&l.lock); }
void os_rwlock_lock_exclusive(os_rwlock_t &l) { pthread_rwlock_wrlock(&l.lock); }
void os_rwlock_unlock_exclusive(os_rwlock_t &l) { pthread_rwlock_unlock(&l.lock); }

OSReentrantReadWriteLock::OSReentrantReadWriteLock()
{
  os_rwlock_init(slim);
  if (pthread_key_create(&rtls, nullptr) != 0)
    KVL_DEBUG_BREAK();
}

void OSReentrantReadWriteLock::rtlsDestroy()
{
  int err = pthread_key_delete(rtls);
  KVL_ASSERTF(err == 0, "TlsFree(rtls) %d", err);
  os_rwlock_destroy(slim);
}

// A thread that has not read yet gets null from the key, which counts as depth 0. The number is
// kept in the pointer value itself, so there is nothing to allocate or free.
intptr_t OSReentrantReadWriteLock::readDepth() const { return intptr_t(pthread_getspecific(rtls)); }
void OSReentrantReadWriteLock::setReadDepth(intptr_t depth) { pthread_setspecific(rtls, (void *)depth); }

// The slim lock is taken just for the outermost read of a thread that is not the writer; a nested
// read, or one inside the thread's own write, only raises this thread's count. A read begun inside
// a write has to end before that write does, because unlockRead looks at the owner again.
void OSReentrantReadWriteLock::lockRead()
{
  intptr_t depth = readDepth();
  if (owner.load(std::memory_order_relaxed) != get_current_thread_id() && depth == 0)
  {
    if (!os_rwlock_try_lock_shared(slim))
      os_rwlock_lock_shared(slim);
  }
  setReadDepth(depth + 1);
}

void OSReentrantReadWriteLock::unlockRead()
{
  intptr_t depth = readDepth();
  if (depth == 0)
    KVL_DEBUG_BREAK();
  if (depth == 1 && owner.load(std::memory_order_relaxed) != get_current_thread_id())
    os_rwlock_unlock_shared(slim);
  setReadDepth(depth - 1);
}

void OSReentrantReadWriteLock::lockWrite()
{
  int64_t self = get_current_thread_id();
  // A relaxed load is enough: no other thread stores this thread's id, so a stale value cannot
  // match it by mistake.
  if (owner.load(std::memory_order_relaxed) != self)
  {
    os_rwlock_lock_exclusive(slim);
    owner.store(self, std::memory_order_relaxed);
  }
  writeDepth++;
}

void OSReentrantReadWriteLock::unlockWrite()
{
  if (writeDepth <= 0 || owner.load(std::memory_order_relaxed) != get_current_thread_id())
    KVL_DEBUG_BREAK();
  if (--writeDepth == 0)
  {
    // Cleared while the lock is still held; after the unlock it could wipe out the id stored by
    // the next writer.
    owner.store(0, std::memory_order_relaxed);
    os_rwlock_unlock_exclusive(slim);
  }
}

void spin_rw_lock_read_contended(spin_rw_word_t &word)
{
  // The caller has already counted itself as a reader, so that count is taken back before waiting;
  // otherwise a writer would never see the readers drop to zero.
  word.fetch_sub(1, std::memory_order_relaxed);
  for (;;)
  {
    back_off_wait([&] { return word.load(std::memory_order_relaxed) > SPIN_RW_READERS_MASK; });
    if (word.fetch_add(1, std::memory_order_acquire) + 1 <= SPIN_RW_READERS_MASK)
      return;
    word.fetch_sub(1, std::memory_order_relaxed);
  }
}

void spin_rw_lock_write_contended(spin_rw_word_t &word)
{
  constexpr uint32_t BUSY = SPIN_RW_WRITER_HOLDS | SPIN_RW_READERS_MASK;
  // Announcing the writer lifts the word above the readers' mask, so new readers wait behind it.
  // The count stays in the word after the lock is won.
  word.fetch_add(SPIN_RW_ONE_WRITER, std::memory_order_relaxed);
  for (;;)
  {
    uint32_t v = word.load(std::memory_order_relaxed);
    if ((v & BUSY) == 0 && word.compare_exchange_weak(v, v | SPIN_RW_WRITER_HOLDS, std::memory_order_acquire))
      return;
    back_off_wait([&] { return (word.load(std::memory_order_relaxed) & BUSY) != 0; });
  }
}
