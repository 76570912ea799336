// Nested length-prefixed blocks over the memory streams.
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

// Copies the word out, because headers may begin at unaligned offsets such as 6 and 13.
static uint32_t word_at(const DynamicMemGeneralSaveCB &cb, int ofs)
{
  uint32_t w;
  memcpy(&w, cb.getData() + ofs, 4);
  return w;
}

TEST(Blocks, EmptyBlockHasZeroHeaderAndFlagsInTopBits)
{
  DynamicMemGeneralSaveCB cwr(default_allocator);
  cwr.beginBlock();
  cwr.endBlock();
  cwr.beginBlock();
  cwr.endBlock(3);
  ASSERT_EQ(cwr.getSize(), 8);
  EXPECT_EQ(word_at(cwr, 0), 0u);
  // The flags sit in the top two bits of the header and the length in the lower 30, so 3 << 30
  // gives 0xC0000000 for an empty block.
  EXPECT_EQ(word_at(cwr, 4), 0xC0000000u);

  InPlaceMemLoadCB crd(cwr.getData(), cwr.getSize());
  // Starts with a value that cannot come from a header, so the 0 read below must have been stored
  // by beginBlock.
  unsigned flags = 77;
  EXPECT_EQ(crd.beginBlock(&flags), 0);
  EXPECT_EQ(flags, 0u);
  crd.endBlock();
  EXPECT_EQ(crd.beginBlock(&flags), 0);
  EXPECT_EQ(flags, 3u);
  crd.endBlock();
  EXPECT_EQ(crd.tell(), 8);
}

TEST(Blocks, NestedHeadersCountOwnContentsIncludingInnerHeaders)
{
  // The outer header is at 0, "ab" at 4, the first inner header at 6 with its text at 10, the
  // second at 13 with its text at 17. That makes 18 bytes in all.
  DynamicMemGeneralSaveCB cwr(default_allocator);
  EXPECT_EQ(cwr.getBlockLevel(), 0);
  cwr.beginBlock();
  cwr.write("ab", 2);
  cwr.beginBlock();
  EXPECT_EQ(cwr.getBlockLevel(), 2);
  cwr.write("cde", 3);
  cwr.endBlock(1);
  cwr.beginBlock();
  cwr.write("f", 1);
  cwr.endBlock();
  cwr.endBlock(2);
  EXPECT_EQ(cwr.getBlockLevel(), 0);
  // outer: 2 + (4+3) + (4+1) = 14 bytes of contents
  EXPECT_EQ(word_at(cwr, 0), 14u | (2u << 30));
  EXPECT_EQ(word_at(cwr, 6), 3u | (1u << 30));
  EXPECT_EQ(word_at(cwr, 13), 1u);

  InPlaceMemLoadCB crd(cwr.getData(), cwr.getSize());
  EXPECT_EQ(crd.getBlockLevel(), 0);
  unsigned flags = 0;
  EXPECT_EQ(crd.beginBlock(&flags), 14);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(crd.getBlockRest(), 14);
  char two[2];
  crd.read(two, 2);
  EXPECT_EQ(crd.beginBlock(), 3);
  EXPECT_EQ(crd.getBlockLevel(), 2);
  EXPECT_EQ(crd.getBlockLength(), 3);
  char c;
  crd.read(&c, 1);
  EXPECT_EQ(crd.getBlockRest(), 2);
  crd.endBlock();  // leaves two bytes unread
  // The end of the block follows from its header: 6 + 4 + 3 = 13, wherever reading stopped.
  EXPECT_EQ(crd.tell(), 13);
  EXPECT_EQ(crd.beginBlock(), 1);
  crd.endBlock();
  crd.endBlock();
  EXPECT_EQ(crd.tell(), 18);
}

TEST(Blocks, DeepNestingGrowsTheStacks)
{
  DynamicMemGeneralSaveCB cwr(default_allocator);
  const int depth = 1500;
  for (int i = 0; i < depth; i++)
    cwr.beginBlock();
  for (int i = 0; i < depth; i++)
    cwr.endBlock();
  InPlaceMemLoadCB crd(cwr.getData(), cwr.getSize());
  // Each block holds only the headers nested in it: the outermost has 1499 * 4 = 5996 bytes and
  // the innermost none.
  for (int i = 0; i < depth; i++)
    EXPECT_EQ(crd.beginBlock(), (depth - 1 - i) * 4);
  EXPECT_EQ(crd.getBlockLevel(), depth);
  for (int i = 0; i < depth; i++)
    crd.endBlock();
  EXPECT_EQ(crd.tell(), depth * 4);
}

TEST(Blocks, MisuseThrowsWithMessageAndPosition)
{
  static const char data[6] = {};
  InPlaceMemLoadCB crd(data, 6);
  // A position other than zero makes the offset in the exceptions meaningful. It also leaves a
  // single byte, too few for the 4-byte header that the last check tries to read.
  crd.seekto(5);
  struct Case
  {
    const char *what;
    void (*op)(IGenLoad &);
  } cases[] = {
    {"endBlock without beginBlock", [](IGenLoad &c) { c.endBlock(); }},
    {"block not begun", [](IGenLoad &c) { c.getBlockLength(); }},
    {"block not begun", [](IGenLoad &c) { c.getBlockRest(); }},
  };
  // Each misuse must throw without moving the stream, since the next case expects offset 5 again.
  for (const Case &k : cases)
  {
    try
    {
      k.op(crd);
      ADD_FAILURE() << k.what;
    }
    catch (const IGenLoad::LoadException &e)
    {
      EXPECT_STREQ(e.description, k.what);
      EXPECT_EQ(e.offset, 5);
      EXPECT_EQ(e.code, 2);
    }
  }
  // A header cut short is a read error.
  EXPECT_THROW(crd.beginBlock(), IGenLoad::LoadException);

  DynamicMemGeneralSaveCB cwr(default_allocator);
  cwr.write("xyz", 3);
  try
  {
    cwr.endBlock();
    ADD_FAILURE();
  }
  catch (const IGenSave::SaveException &e)
  {
    // The writer words this misuse differently from the reader and uses code 1 where the reader
    // uses 2.
    EXPECT_STREQ(e.description, "block not begun");
    EXPECT_EQ(e.offset, 3);
    EXPECT_EQ(e.code, 1);
  }
}

TEST(Blocks, ExceptionCarriesCallStackAndCopies)
{
  try
  {
    throw IGenLoad::LoadException("read error", 42);
  }
  catch (const KorvelException &e)
  {
    EXPECT_NE(e.callStack[0], nullptr);
    // The handler catches the base type; the cast down is valid because the object thrown above is
    // a LoadException.
    IGenLoad::LoadException copy = static_cast<const IGenLoad::LoadException &>(e);
    EXPECT_EQ(copy.description, e.description);
    EXPECT_EQ(copy.offset, 42);
  }
}

TEST(Blocks, EndBlockFlagsAboveThreeAreFatal)
{
  // EXPECT_DEATH runs the statement in a child process and searches its stderr for the text, so
  // the debug output is directed there inside the statement. The flags have two bits in the
  // header, and 4 does not fit.
  EXPECT_DEATH(
    {
      debug_set_console_handle(2);
      DynamicMemGeneralSaveCB cwr(default_allocator);
      cwr.beginBlock();
      cwr.endBlock(4);
    },
    "block_flags");
}

TEST(Blocks, WriteZerosAndDefaultTryWrite)
{
  DynamicMemGeneralSaveCB cwr(default_allocator);
  // One byte other than zero in front shows that write_zeros appends and leaves earlier data
  // alone.
  cwr.write("\xff", 1);
  write_zeros(cwr, 0);
  EXPECT_EQ(cwr.getSize(), 1);
  write_zeros(cwr, 40000);
  ASSERT_EQ(cwr.getSize(), 40001);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cwr.getData()) + 1, 40000), std::string(40000, '\0'));
  // tryWrite returns the number of bytes written, so an empty write gives 0 and adds nothing to
  // the size.
  EXPECT_EQ(cwr.tryWrite("ab", 0), 0);
  EXPECT_EQ(cwr.tryWrite("ab", 2), 2);
  EXPECT_EQ(cwr.getSize(), 40003);
}
