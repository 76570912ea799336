// Block framing shared by every stream: IBaseLoad keeps (start, length) of
// each open block, IBaseSave the position after each placeholder header,
// patched with the block's length when the block ends.
#include <ioSys/kvl_genIo.h>
#include <memory/kvl_memBase.h>
#include <util/kvl_fatal.h>
#include <string.h>

// A header word keeps the block's length in its low 30 bits and its flags in the top two.
static constexpr uint32_t BLOCK_LENGTH_MASK = 0x3FFFFFFFu;

// Reader stacks grow 0 -> 2, double up to 512, then by half; writer stacks
// 0 -> 4, double up to 1024, then by half.
static int grown_capacity(int cur, int first, int doubling_limit)
{
  if (cur == 0)
    return first;
  // Past the limit the step is half, rounded up: a reader stack of 512 grows to 768.
  return cur < doubling_limit ? cur * 2 : cur + (cur + 1) / 2;
}

// Elements are moved as raw bytes by realloc, so T must be trivially copyable.
template <class T>
static void grow_stack(T *&stack, int &capacity, int first, int doubling_limit)
{
  int newCap = grown_capacity(capacity, first, doubling_limit);
  stack = static_cast<T *>(default_allocator->realloc(stack, size_t(newCap) * sizeof(T)));
  capacity = newCap;
}

IBaseLoad::~IBaseLoad() { default_allocator->free(blocks); }

int IBaseLoad::beginBlock(unsigned *flags)
{
  uint32_t header = 0;
  read(&header, sizeof(header));
  if (flags)
    *flags = header >> 30;
  if (blockCount == blockCapacity)
    grow_stack(blocks, blockCapacity, 2, 512);
  int32_t length = int32_t(header & BLOCK_LENGTH_MASK);
  // The position is taken after the header was read, so start is the block's first content byte.
  blocks[blockCount++] = Block{tell(), length};
  return length;
}

void IBaseLoad::endBlock()
{
  if (blockCount <= 0)
    throw LoadException("endBlock without beginBlock", tell());
  const Block &b = blocks[blockCount - 1];
  // Seeks to the block's end however much was read, so a caller may leave content unread.
  seekto(b.start + b.length);
  blockCount--;
}

int IBaseLoad::getBlockLength()
{
  if (blockCount <= 0)
    throw LoadException("block not begun", tell());
  return blocks[blockCount - 1].length;
}

int IBaseLoad::getBlockRest()
{
  if (blockCount <= 0)
    throw LoadException("block not begun", tell());
  const Block &b = blocks[blockCount - 1];
  // Negative once the caller has read past the block's end.
  return b.start + b.length - tell();
}

IBaseSave::~IBaseSave() { default_allocator->free(blocks); }

void IBaseSave::beginBlock()
{
  uint32_t header = 0;
  write(&header, sizeof(header));
  if (blockCount == blockCapacity)
    grow_stack(blocks, blockCapacity, 4, 1024);
  blocks[blockCount++] = tell();
}

void IBaseSave::endBlock(unsigned block_flags)
{
  KVL_ASSERTF(block_flags <= 0x3, "block_flags=%08X", block_flags);
  if (blockCount <= 0)
    throw SaveException("block not begun", tell());
  int32_t o = tell();
  int32_t start = blocks[blockCount - 1];
  // The placeholder header lies in the 4 bytes before the recorded start.
  seekto(start - 4);
  int32_t l = o - start;
  KVL_ASSERTF(l >= 0 && !(l & 0xC0000000), "o=%08X b.ofs=%08X l=%08X", o, start, l);
  // 20 bytes of content with flags 2 give 0x80000014.
  uint32_t header = uint32_t(l) | ((block_flags & 3u) << 30);
  write(&header, sizeof(header));
  // Back to the end, so later writes follow the block and an enclosing block's length covers it,
  // header included.
  seekto(o);
  blockCount--;
}

void write_zeros(IGenSave &cb, int n)
{
  static const char zeros[16384] = {};
  while (n > 0)
  {
    // 40000 zeros go out as 16384, 16384 and 7232; zero or negative n writes nothing.
    int piece = n < int(sizeof(zeros)) ? n : int(sizeof(zeros));
    cb.write(zeros, piece);
    n -= piece;
  }
}
