// OvdBlockPool: spare block buffers passed back from the thread that is done
// with them to the one that fills them. Each block the session writes is
// copied on its network thread and last used on the hash thread; freeing it
// there and allocating anew on the network thread made the two threads wait
// on the allocator's lock for every block. Buffers move between the threads
// in batches, so each thread takes the pool's lock once every BATCH blocks.
// One thread fills; any number finish, each with Returns of its own.
#pragma once

#include <mutex>
#include <stddef.h>
#include <vector>

class OvdBlockPool
{
public:
  static constexpr size_t BATCH = 32;
  using Buffer = std::vector<char>;
  // A finishing thread's buffers not yet handed back.
  class Returns
  {
    friend class OvdBlockPool;
    std::vector<Buffer> batch;
  };

  // Filling side: a spare buffer, or an empty one when none is left.
  Buffer take()
  {
    if (filling.empty())
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!spare.empty())
      {
        filling.swap(spare.back());
        spare.pop_back();
      }
    }
    if (filling.empty())
      return Buffer();
    Buffer buffer = std::move(filling.back());
    filling.pop_back();
    return buffer;
  }
  // A finishing thread: a buffer it is done with.
  void give(Buffer buffer, Returns &returns)
  {
    if (buffer.capacity() == 0)
      return;
    returns.batch.push_back(std::move(buffer));
    if (returns.batch.size() < BATCH)
      return;
    std::lock_guard<std::mutex> guard(lock);
    if (spare.size() < MAX_BATCHES)
      spare.push_back(std::move(returns.batch));
    returns.batch = std::vector<Buffer>();
  }

private:
  // What stays allocated at most while the transfer is idle.
  static constexpr size_t MAX_BATCHES = 8;

  std::mutex lock;
  std::vector<std::vector<Buffer>> spare; // full batches
  std::vector<Buffer> filling; // the filling thread's alone
};
