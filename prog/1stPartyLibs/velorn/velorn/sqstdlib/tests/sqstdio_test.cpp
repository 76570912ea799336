// Streams against outside tools: files written by the file class read back
// by cmp and od, blob byte order against Python's struct, positions past
// 2 GiB; the blob's growth rule and the native blob API.
#include <tempDir.h>
#include "stdio_script_runner.h"

#include <sqstdstream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// Scripts use the file and blob classes on real files, and the results are checked against bytes
// made elsewhere: Python packs the expected or the input file, and cmp and od look at what a
// script wrote. Each of these tests has its own TempDir, whose paths are pasted into the script
// text. The last two tests run no script and call SQBlob and the sqstd_ blob functions directly,
// checking buffer sizes and the height of the VM stack.
TEST(StdioFile, TypedWritesMatchPythonStructByteForByte)
{
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::string out = dir.file("typed.bin"), expected = dir.file("expected.bin");
  std::string script = "let f = file(\"" + out + "\", \"wb\")\n"
                       "f.writen(-2, 'c'); f.writen(200, 'b'); f.writen(-3, 's'); f.writen(65000, 'w')\n"
                       "f.writen(-5, 'i'); f.writen(1 << 40, 'l'); f.writen(1.5, 'f'); f.writen(-2.25, 'd')\n"
                       "f.writen(7.9, 'i'); f.writen(3, 'f')\n"
                       "println(f.writestring(\"hi\"), f.tell(), f.len())\n"
                       "let b = blob(3); b[1] = 0xAB\n"
                       "println(f.writeblob(b))\n"
                       "f.close()\n";
  EXPECT_EQ(run_stdio_script(script), "2 40 40\n3\n");
  command_output("python3 -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('<bBhHiqfdif', -2, 200, -3, "
                 "65000, -5, 1 << 40, 1.5, -2.25, 7, 3.0) + b'hi' + bytes([0, 0xAB, 0]))\" > '" +
                 expected + "'");
  EXPECT_EQ(command_output("cmp '" + out + "' '" + expected + "' && echo same"), "same\n")
    << command_output("od -An -tx1 -v '" + out + "'");
  EXPECT_EQ(command_output("od -An -tx1 -v -j38 '" + out + "'"), " 68 69 00 ab 00\n");
}

TEST(StdioFile, ReadsWhatPythonWroteInEveryFormat)
{
  // The '<' in the format means little-endian without padding, so the fields take 1+1+2+2+4+8+4+8
  // = 30 bytes, the position the script must end at.
  TempDir dir;
  std::string in = dir.file("in.bin");
  command_output("python3 -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('<bBhHiqfd', -100, 250, -30000, "
                 "60000, -2000000000, -(1 << 50), 0.375, 1e-3))\" > '" +
                 in + "'");
  // The empty second argument makes print add a separating space. 0.375 is exact in a 32-bit float
  // and can be printed; 0.001 is not, so the script compares it instead.
  std::string script = "let f = file(\"" + in + "\", \"rb\")\n"
                       "foreach (c in ['c', 'b', 's', 'w', 'i', 'l', 'f'])\n"
                       "  print(f.readn(c), \"\")\n"
                       "println(f.readn('d') == 0.001, f.eos(), f.tell())\n";
  EXPECT_EQ(run_stdio_script(script), "-100 250 -30000 60000 -2000000000 -1125899906842624 0.375 true 1 30\n");
}

TEST(StdioBlob, SwapsAgreeWithBigEndianStruct)
{
  // The file has 8 bytes of 16-bit values, 8 of 32-bit values and 3 of text, so readblob(100)
  // returns the 19 there are.
  TempDir dir;
  std::string in = dir.file("be.bin");
  command_output("python3 -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('>4H', 1, 0x1234, 0xFFFE, "
                 "0x8000) + struct.pack('>2I', 0xDEADBEEF, 7) + b'xyz')\" > '" +
                 in + "'");
  // The swaps work in place, so the clone is taken first. The seek to 8 skips the 16-bit values,
  // which swap4 reorders wrongly, and the mask undoes the sign of 'i' for 0xDEADBEEF. The three
  // bytes at the end are too few for swap4 and stay "xyz".
  std::string script = "let f = file(\"" + in + "\", \"rb\")\n"
                       "let b = f.readblob(100)\n"
                       "let c = clone b\n"
                       "b.swap2()\n"
                       "for (local i = 0; i < 4; i++) print(b.readn('w'), \"\")\n"
                       "c.swap4()\n"
                       "c.seek(8)\n"
                       "println(c.readn('i') & 0xFFFFFFFF, c.readn('i'), c.readblob(3).as_string())\n";
  EXPECT_EQ(run_stdio_script(script), "1 4660 65534 32768 3735928559 7 xyz\n");
}

TEST(StdioFile, PositionsPastTwoGigabytesSeekAndTell)
{
  TempDir dir;
  std::string big = dir.file("sparse.bin");
  // The cast comes before the shift because 3 << 30 is 3221225472, too large for a 32-bit int.
  const off_t size = off_t(3) << 30;
  int fd = open(big.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  const char marker[4] = {'e', 'n', 'd', '!'};
  // ftruncate extends the file without writing data, so just the marker in the last four bytes is
  // written.
  bool made = ftruncate(fd, size) == 0 && pwrite(fd, marker, 4, size - 4) == 4;
  close(fd);
  // A file system may refuse such a file, which says nothing about the stream code, so the test is
  // skipped.
  if (!made)
    GTEST_SKIP() << "no sparse file of 3 GiB here";
  // 2147483648 is the first offset that a signed 32-bit integer cannot hold. Adding 1073741820
  // from there gives 3221225468, where the marker starts, so the byte read is 'e', 101.
  std::string script = "let f = file(\"" + big + "\", \"rb\")\n"
                       "println(f.len(), f.seek(-4, 'e'), f.tell(), f.readblob(4).as_string(), f.eos())\n"
                       "println(f.seek(2147483648), f.tell(), f.seek(1073741820, 'c'), f.tell(), f.readn('b'))\n";
  EXPECT_EQ(run_stdio_script(script), "3221225472 0 3221225468 end! 1\n0 2147483648 0 3221225468 101\n");
}

TEST(StdioBlob, GrowsToDoubleOrExactlyTheNeededSize)
{
  HSQUIRRELVM v = sq_open(64);
  struct Case
  {
    // Writing 5 bytes at position 4 of a 6-byte blob needs 9; doubling gives 12, so 12 are
    // allocated while the length is 9. Writing 9 at the end of a 4-byte blob needs 13, more than
    // the doubled 8, so exactly 13 are allocated.
    SQInteger initial, position, write, allocated, size;
  } cases[] = {
    {6, 4, 5, 12, 9},    // doubling covers the write
    {0, 0, 100, 100, 100}, // doubling an empty blob does not
    {4, 0, 2, 4, 4},     // inside the content: no growth
    {4, 4, 9, 13, 13},   // doubling falls short
  };
  char data[128] = {1};
  for (const Case &c : cases)
  {
    // Declared inside the loop so that the blob releases its buffer before sq_close ends the VM it
    // was allocated from.
    SQBlob b(sq_getallocctx(v), c.initial);
    ASSERT_EQ(b.Seek(c.position, SQ_SEEK_SET), 0);
    EXPECT_EQ(b.Write(data, c.write), c.write);
    EXPECT_EQ(b._allocated, c.allocated) << c.initial << "+" << c.write;
    EXPECT_EQ(b.Len(), c.size);
    EXPECT_EQ(b.Tell(), c.position + c.write);
    // The third case stops at 2 of 4 bytes and so is not at the end.
    EXPECT_EQ(b.EOS(), c.position + c.write == c.size);
  }
  sq_close(v);
}

TEST(StdioBlobApi, CreatesFetchesAndRefusesOtherValues)
{
  HSQUIRRELVM v = sq_open(64);
  sq_pushroottable(v);
  // Without the class registered, nothing is made and the stack stays.
  EXPECT_EQ(sqstd_createblob(v, 4), nullptr);
  EXPECT_EQ(sq_gettop(v), 1);
  sq_pushinteger(v, 1);
  EXPECT_LT(sqstd_register_bloblib(v), 0) << "a library goes into a table";
  sq_getlasterror(v);
  const SQChar *error = nullptr;
  ASSERT_GE(sq_getstring(v, -1, &error), 0);
  EXPECT_STREQ(error, "table expected");
  // Takes off the error text and the integer, leaving the root table on top for the registration
  // that must succeed.
  sq_pop(v, 2);
  EXPECT_EQ(sqstd_register_bloblib(v), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 1);
  // The pointer leads into the buffer of the blob now on the stack, so it must not outlive that
  // blob.
  auto *bytes = static_cast<unsigned char *>(sqstd_createblob(v, 4));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_EQ(bytes[0] | bytes[3], 0);
  bytes[2] = 0x7F;
  SQUserPointer p = nullptr;
  EXPECT_EQ(sqstd_getblob(v, -1, &p), SQ_OK);
  // The same address shows that the caller gets the blob's own buffer and no copy.
  EXPECT_EQ(p, bytes);
  EXPECT_EQ(sqstd_getblobsize(v, -1), 4);
  // Index 1 is the root table, which is no blob.
  EXPECT_LT(sqstd_getblob(v, 1, &p), 0);
  EXPECT_LT(sqstd_getblobsize(v, 1), 0);
  sq_pushinteger(v, 3);
  EXPECT_LT(sqstd_getblobsize(v, -1), 0);
  sq_close(v);
}
