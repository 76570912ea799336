// Memory streams: ends, seeks, growth and the paged writer.
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

// Exercises the memory streams at their edges: empty data, exact ends, refused seeks, counts near
// the integer limits and buffer growth. Loaders either copy the source or read the caller's memory
// in place. The contiguous writer refuses seeks outside its data, whereas the paged writer clamps
// negative positions and fills gaps with zeros. The helper here runs one operation and checks both
// the message and the offset of the exception, so a refused call is also shown to report the right
// position.
template <class Ex, class F>
static void expect_throw_msg(F &&f, const char *msg, int32_t offset)
{
  try
  {
    f();
    ADD_FAILURE() << "no exception, expected " << msg;
  }
  catch (const Ex &e)
  {
    EXPECT_STREQ(e.description, msg);
    EXPECT_EQ(e.offset, offset) << msg;
  }
}

// With no data, position 0 is both start and end: seeking there is allowed, seeking to 1 is not,
// and a null source pointer is accepted with size 0.
TEST(MemLoad, EmptyStreamReadsNothing)
{
  MemGeneralLoadCB crd(nullptr, 0);
  char c;
  EXPECT_EQ(crd.tryRead(&c, 1), 0);
  expect_throw_msg<IGenLoad::LoadException>([&] { crd.read(&c, 1); }, "read error", 0);
  crd.seekto(0);
  expect_throw_msg<IGenLoad::LoadException>([&] { crd.seekto(1); }, "seek ofs out of range", 0);
  EXPECT_EQ(crd.getTargetDataSize(), 0);
  EXPECT_STREQ(crd.getTargetName(), "(mem)");
}

TEST(MemLoad, CopyReadsToEndAndRefusesPastIt)
{
  std::string src = "0123456789";
  MemGeneralLoadCB crd(src.data(), int(src.size()));
  src[0] = 'X';  // the stream keeps its own copy
  char buf[16] = {};
  crd.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Position 4 plus 2 is 6, so 4 of the 16 requested bytes remain; tryRead returns that short
  // count where read would throw.
  crd.seekrel(2);
  EXPECT_EQ(crd.tryRead(buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(crd.tell(), 10);
  EXPECT_EQ(crd.tryRead(buf, 16), 0);
  crd.seekto(3);
  expect_throw_msg<IGenLoad::LoadException>([&] { crd.read(buf, 8); }, "read error", 3);
  EXPECT_EQ(crd.tell(), 3);  // a failed read moves nothing
  // From position 3, -4 leads to -1 and 8 leads to 11, both outside 0 to 10. The end itself is a
  // valid position, so 7 is accepted below.
  expect_throw_msg<IGenLoad::LoadException>([&] { crd.seekrel(-4); }, "seek ofs out of range", 3);
  expect_throw_msg<IGenLoad::LoadException>([&] { crd.seekrel(8); }, "seek ofs out of range", 3);
  crd.seekrel(7);
  EXPECT_EQ(crd.tell(), 10);
  IGenLoad::RomData rom = crd.getTargetRomData();
  EXPECT_EQ(rom.size, 10);
  EXPECT_EQ(memcmp(rom.data, "0123456789", 10), 0);
}

TEST(MemLoad, HugeCountsCannotWrapTheBoundsCheck)
{
  static const char data[8] = "abcdefg";
  InPlaceMemLoadCB crd(data, 8);
  crd.seekto(4);
  char buf[8];
  // At position 4, INT32_MAX - 3 is the smallest count whose 32-bit sum with the position
  // overflows. A check written as position plus count would wrap to a negative number and let the
  // read through.
  for (int n : {INT32_MAX, INT32_MAX - 3, -1, INT32_MIN})
    EXPECT_THROW(crd.read(buf, n), IGenLoad::LoadException) << n;
  // A negative count makes read throw but tryRead return 0. The next call still finds 4 bytes, so
  // the refused reads did not move the position.
  EXPECT_EQ(crd.tryRead(buf, -5), 0);
  EXPECT_EQ(crd.tryRead(buf, INT32_MAX), 4);
  EXPECT_THROW(crd.seekrel(INT32_MAX), IGenLoad::LoadException);
  EXPECT_THROW(crd.seekrel(INT32_MIN), IGenLoad::LoadException);
}

TEST(MemLoad, InPlaceReadsCallerMemoryAndLeavesIt)
{
  std::vector<char> mem = {'h', 'i', '!'};
  {
    InPlaceMemLoadCB crd(mem.data(), 3);
    EXPECT_EQ(crd.getData(), mem.data());
    EXPECT_EQ(crd.getSize(), 3);
    // Changing the memory after construction must show in the read, since this stream keeps a
    // pointer and no copy.
    mem[0] = 'H';
    char buf[3];
    crd.read(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "Hi!");
  }
  EXPECT_EQ(std::string(mem.begin(), mem.end()), "Hi!");
}

TEST(DynamicMemSave, GrowsByHalfWithoutQuant)
{
  DynamicMemGeneralSaveCB cwr(default_allocator, 0, 0);
  std::vector<int> caps;
  for (int i = 0; i < 5; i++)
  {
    cwr.write("x", 1);
    caps.push_back(cwr.getCapacity());
  }
  // Half again is rounded up: 1 grows to 2, 2 to 3 and 3 to 5, and the fifth byte fits. The sixth
  // byte then takes 5 to 8.
  EXPECT_EQ(caps, (std::vector<int>{1, 2, 3, 5, 5}));
  cwr.write("y", 1);
  cwr.write("z", 1);
  cwr.write("w", 1);
  EXPECT_EQ(cwr.getCapacity(), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cwr.getData()), cwr.getSize()), "xxxxxyzw");
}

TEST(DynamicMemSave, QuantAndInitialSize)
{
  // Growth takes the largest of the need, half again and the step.
  DynamicMemGeneralSaveCB cwr(default_allocator, 10, 100);
  EXPECT_EQ(cwr.getCapacity(), 100);
  EXPECT_EQ(cwr.getSize(), 0);
  std::string s(101, 'q');
  // Need is 101, half again 150 and the step gives 200, so the step wins. For the next 250 bytes
  // the need is 351 against 300 from both others, so the need wins.
  cwr.write(s.data(), 101);
  EXPECT_EQ(cwr.getCapacity(), 200);
  s.assign(250, 'r');
  cwr.write(s.data(), 250);
  EXPECT_EQ(cwr.getCapacity(), 351);
  // Resizing to 0 gives up the buffer and also brings the position back to 0.
  cwr.resize(0);
  EXPECT_EQ(cwr.getCapacity(), 0);
  EXPECT_EQ(cwr.getSize(), 0);
  EXPECT_EQ(cwr.tell(), 0);
}

TEST(DynamicMemSave, OverwriteInsideAndSeeks)
{
  DynamicMemGeneralSaveCB cwr(default_allocator);
  cwr.write("abcdef", 6);
  cwr.seekto(2);
  cwr.write("XY", 2);
  EXPECT_EQ(cwr.getSize(), 6);
  EXPECT_EQ(cwr.tell(), 4);
  // Valid positions run from 0 to the size, 6. The refused seeks below aim at 7 or -1 and leave
  // the position at 0, which is the offset each exception reports.
  cwr.seektoend(0);
  EXPECT_EQ(cwr.tell(), 6);
  cwr.seektoend(-6);
  EXPECT_EQ(cwr.tell(), 0);
  expect_throw_msg<IGenSave::SaveException>([&] { cwr.seektoend(1); }, "seek pos out of range", 0);
  expect_throw_msg<IGenSave::SaveException>([&] { cwr.seektoend(-7); }, "seek pos out of range", 0);
  expect_throw_msg<IGenSave::SaveException>([&] { cwr.seekto(7); }, "seek pos out of range", 0);
  expect_throw_msg<IGenSave::SaveException>([&] { cwr.seekto(-1); }, "seek pos out of range", 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cwr.getData()), 6), "abXYef");
}

TEST(DynamicMemSave, WithoutAllocatorFixedCapacity)
{
  // Without an allocator nothing is ever allocated: capacity stays 0.
  DynamicMemGeneralSaveCB cwr(nullptr, 16);
  EXPECT_EQ(cwr.getCapacity(), 0);
  // Resizing to 0 needs no memory and passes; the one-byte write is the first call that has to
  // grow.
  cwr.resize(0);
  expect_throw_msg<IGenSave::SaveException>([&] { cwr.write("a", 1); }, "cannot enlarge dest data size", 0);
  EXPECT_EQ(cwr.getSize(), 0);
}

TEST(DynamicMemSave, WithoutAllocatorLogsBeforeThrowing)
{
  // The statement runs in a child process with the log sent to stderr, where the pattern is
  // matched. Exit code 3 is reached through the handler alone, so the test proves both the log
  // line and the exception.
  EXPECT_EXIT(
    {
      debug_set_console_handle(2);
      DynamicMemGeneralSaveCB cwr(nullptr);
      try
      {
        cwr.write("a", 1);
      }
      catch (const IGenSave::SaveException &)
      {
        _exit(3);
      }
    },
    testing::ExitedWithCode(3), "DynamicMemGeneralSaveCB::resize: cannot resize from data_avail=0 to 1 due to realloc prohibited");
}

// Joins the used bytes of the pages in list order, stopping at the first page with none used,
// because a page's capacity may exceed its content.
static std::string mem_save_content(const MemorySaveCB &cwr)
{
  std::string out;
  for (const MemorySaveCB::Page *p = cwr.getHeadPage(); p && p->used; p = p->next)
    out.append(reinterpret_cast<const char *>(p->bytes()), size_t(p->used));
  return out;
}

TEST(MemorySave, LargeWritesSpanPagesOfAtMost8MiB)
{
  MemorySaveCB cwr(100);
  // The pattern repeats every 256 bytes but shifts by one every 8 KiB, so chunks stored in the
  // wrong order would show. At about 8 MiB a page, 20 MiB needs at least 3 pages.
  std::string big(20 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++)
    big[i] = char(i * 7 + (i >> 13));
  cwr.write(big.data(), int(big.size()));
  EXPECT_EQ(cwr.tell(), int(big.size()));
  EXPECT_EQ(cwr.getSize(), int(big.size()));
  int pages = 0;
  for (const MemorySaveCB::Page *p = cwr.getHeadPage(); p; p = p->next, pages++)
    EXPECT_LE(p->capacity, (8 << 20) + 4096);
  EXPECT_GE(pages, 3);
  EXPECT_TRUE(mem_save_content(cwr) == big);
}

TEST(MemorySave, SeekPastEndCountsSkippedBytesAsZeros)
{
  MemorySaveCB cwr(16);
  cwr.write("head", 4);
  const int far = 100000;
  // Unlike the contiguous writer, this one accepts a seek past the end. The 99996 skipped bytes
  // count towards the size and must read as zeros.
  cwr.seekto(far);
  cwr.write("tail", 4);
  EXPECT_EQ(cwr.getSize(), far + 4);
  std::string content = mem_save_content(cwr);
  ASSERT_EQ(content.size(), size_t(far + 4));
  EXPECT_EQ(content.substr(0, 4), "head");
  EXPECT_EQ(content.substr(4, far - 4), std::string(far - 4, '\0'));
  EXPECT_EQ(content.substr(far), "tail");
  cwr.seekto(0);
  cwr.seektoend(0);
  EXPECT_EQ(cwr.tell(), far + 4);
  // A negative position becomes 0 instead of throwing, and the write that follows replaces one
  // byte in place.
  cwr.seekto(-10);
  EXPECT_EQ(cwr.tell(), 0);
  cwr.write("H", 1);
  EXPECT_EQ(mem_save_content(cwr).substr(0, 4), "Head");
}

TEST(MemorySave, BlocksWorkAcrossPages)
{
  MemorySaveCB cwr(8);
  cwr.beginBlock();
  std::string body(50000, 'b');
  cwr.write(body.data(), int(body.size()));
  // The length is known only now, so endBlock has to go back over the 50000-byte body to the
  // header at the start and store length and flags there.
  cwr.endBlock(1);
  std::string content = mem_save_content(cwr);
  InPlaceMemLoadCB crd(content.data(), int(content.size()));
  unsigned flags = 0;
  EXPECT_EQ(crd.beginBlock(&flags), 50000);
  EXPECT_EQ(flags, 1u);
}
