// Load streams over a byte range and the contiguous growable save stream.
// Bounds are checked against the bytes left rather than by adding the count to
// the position, so no count can wrap the check.
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <string.h>

// The stream reads from its own copy, so the caller may release ptr after construction. A null
// pointer or a size of zero or less copies nothing.
MemGeneralLoadCB::MemGeneralLoadCB(const void *ptr, int size)
{
  if (size <= 0 || !ptr)
    return;
  uint8_t *copy = static_cast<uint8_t *>(default_allocator->alloc(size_t(size)));
  memcpy(copy, ptr, size_t(size));
  data = copy;
  datasize = size;
}

MemGeneralLoadCB::~MemGeneralLoadCB() { default_allocator->free(const_cast<uint8_t *>(data)); }

void MemGeneralLoadCB::read(void *ptr, int size)
{
  if (size == 0 || !ptr)
    return;
  // With 10 bytes and curptr at 8, a read of 3 exceeds the 2 left and throws before anything is
  // copied or moved; tryRead would deliver those 2.
  if (size < 0 || curptr < 0 || curptr > datasize || size > datasize - curptr)
    throw LoadException("read error", tell());
  memcpy(ptr, data + curptr, size_t(size));
  curptr += size;
}

int MemGeneralLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || !ptr || curptr < 0 || curptr >= datasize)
    return 0;
  int n = size < datasize - curptr ? size : datasize - curptr;
  memcpy(ptr, data + curptr, size_t(n));
  curptr += n;
  return n;
}

int32_t MemGeneralLoadCB::tell()
{
  if (curptr < 0 || curptr > datasize)
    throw LoadException("invalid curptr", 0);
  return curptr;
}

void MemGeneralLoadCB::seekto(int32_t pos)
{
  // pos may equal datasize: that is the end of the data, where the next read of a byte fails.
  if (pos < 0 || pos > datasize)
    throw LoadException("seek ofs out of range", tell());
  curptr = pos;
}

void MemGeneralLoadCB::seekrel(int32_t delta)
{
  // Added in 64 bits, since a large delta could overflow the 32-bit sum and slip past the range
  // check.
  int64_t target = int64_t(curptr) + delta;
  if (target < 0 || target > datasize)
    throw LoadException("seek ofs out of range", tell());
  curptr = int32_t(target);
}

DynamicMemGeneralSaveCB::DynamicMemGeneralSaveCB(IMemAlloc *m, int initial_size, int q) : quant(q), mem(m)
{
  if (initial_size > 0 && mem)
    resize(initial_size);
}

DynamicMemGeneralSaveCB::~DynamicMemGeneralSaveCB()
{
  // Without an allocator the buffer is not this stream's to free.
  if (mem)
    mem->free(data);
}

void DynamicMemGeneralSaveCB::write(const void *ptr, int size)
{
  if (size == 0 || !ptr)
    return;
  // This limit also keeps the curptr + size passed to resize below from overflowing.
  if (size < 0 || int64_t(curptr) + size > INT32_MAX)
    throw SaveException("cannot enlarge dest data size", tell());
  if (size > data_avail - curptr)
    resize(curptr + size);
  memcpy(data + curptr, ptr, size_t(size));
  curptr += size;
  // Overwriting bytes inside the data leaves datasize alone; it grows only when the write ends
  // past it.
  if (curptr > datasize)
    datasize = curptr;
}

int32_t DynamicMemGeneralSaveCB::tell()
{
  if (curptr < 0 || curptr > datasize)
    throw SaveException("invalid curptr", 0);
  return curptr;
}

void DynamicMemGeneralSaveCB::seekto(int32_t pos)
{
  if (pos < 0 || pos > datasize)
    throw SaveException("seek pos out of range", tell());
  curptr = pos;
}

void DynamicMemGeneralSaveCB::seektoend(int32_t delta)
{
  // delta counts back from the end, so it must be zero or negative: with 10 bytes, -4 moves to 6.
  if (delta > 0 || int64_t(datasize) + delta < 0)
    throw SaveException("seek pos out of range", tell());
  curptr = datasize + delta;
}

void DynamicMemGeneralSaveCB::resize(int sz)
{
  // With no allocator the capacity is fixed: sizes up to data_avail are accepted as they are,
  // larger ones are logged and thrown.
  if (!mem)
  {
    if (sz == 0)
      datasize = 0;
    else if (sz > data_avail)
    {
      logerr("%s: cannot resize from data_avail=%d to %d due to realloc prohibited", "DynamicMemGeneralSaveCB::resize",
        data_avail, sz);
      throw SaveException("cannot enlarge dest data size", tell());
    }
    return;
  }
  if (sz == 0)
  {
    mem->free(data);
    data = nullptr;
    curptr = datasize = data_avail = 0;
    return;
  }
  KVL_ASSERT(sz >= datasize);
  if (sz == data_avail)
    return;
  int64_t newCap = sz;
  // Growth takes the largest of the requested size, half as much again and one quant more, so that
  // small writes do not reallocate each time. From 100 with a quant of 64, a request for 101
  // compares 101, 150 and 164 and takes 164. A smaller sz is used exactly.
  if (sz > data_avail)
  {
    int64_t byHalf = int64_t(data_avail) + (data_avail + 1) / 2;
    int64_t byQuant = int64_t(data_avail) + quant;
    newCap = newCap > byHalf ? newCap : byHalf;
    newCap = newCap > byQuant ? newCap : byQuant;
    if (newCap > INT32_MAX)
      newCap = INT32_MAX;
  }
  // Resizing in place avoids moving the bytes. When data moves, pointers into the old buffer
  // become invalid, so callers must not keep them across writes.
  if (!data || !mem->resizeInplace(data, size_t(newCap)))
    data = static_cast<uint8_t *>(mem->realloc(data, size_t(newCap)));
  data_avail = int32_t(newCap);
  // These two clamps restore curptr <= datasize <= data_avail, on which the subtraction in write()
  // relies.
  if (datasize > data_avail)
    datasize = data_avail;
  if (curptr > datasize)
    curptr = datasize;
}
