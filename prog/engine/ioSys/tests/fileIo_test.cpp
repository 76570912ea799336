// File streams over real files and arkfs entries.
#include <arkfsWriter.h>
#include "ioTestFiles.h"
#include <ioSys/kvl_arkfsLoad.h>
#include <ioSys/kvl_fileIo.h>
#include <memory/kvl_memBase.h>

// Checks file streams against real files in a temporary folder and against one entry of a mounted
// arkfs image. What the save stream writes is read back through the load stream and as plain
// bytes. A failed open leaves a zero handle, while a failed read or seek throws a LoadException
// carrying a description and the position. Streams over an arkfs entry also expose the image and
// the entry's bytes in memory, which real files do not.
TEST(FileLoad, MissingFileHasNoHandle)
{
  FullFileLoadCB crd("/nonexistent/iosys/file.bin");
  EXPECT_EQ(crd.fileHandle, 0u);
  EXPECT_EQ(crd.getTargetDataSize(), -1);
  char c;
  EXPECT_EQ(crd.tryRead(&c, 1), 0);
  try
  {
    crd.read(&c, 1);
    ADD_FAILURE();
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.description, "file not open");
    EXPECT_EQ(e.offset, 0);
  }
  EXPECT_THROW(crd.tell(), IGenLoad::LoadException);
  EXPECT_STREQ(crd.getTargetName(), "/nonexistent/iosys/file.bin");
  FullFileLoadCB none(nullptr);
  EXPECT_STREQ(none.getTargetName(), "");
}

TEST(FileStreams, WriteBlocksThenReadBackAndPastEnd)
{
  TempDir dir;
  std::string name = dir.file("f.bin");
  {
    FullFileSaveCB cwr(name.c_str());
    ASSERT_NE(cwr.fileHandle, 0u);
    cwr.beginBlock();
    cwr.write("hello", 5);
    cwr.endBlock(2);
    // The block is a 4-byte header plus 5 bytes, 9 in all. One back from the end is offset 8, so
    // the 'o' of "hello" is overwritten and the position returns to 9.
    cwr.seektoend(-1);
    cwr.write("O", 1);
    EXPECT_EQ(cwr.tell(), 9);
    EXPECT_TRUE(cwr.close());
    EXPECT_TRUE(cwr.close());
    EXPECT_THROW(cwr.write("x", 1), IGenSave::SaveException);
    EXPECT_EQ(cwr.tryWrite("x", 1), -1);
  }
  FullFileLoadCB crd(name.c_str());
  EXPECT_EQ(crd.getTargetDataSize(), 9);
  EXPECT_EQ(crd.getTargetRomData().data, nullptr);
  EXPECT_EQ(crd.getTargetArkfs(), nullptr);
  unsigned flags = 0;
  EXPECT_EQ(crd.beginBlock(&flags), 5);
  EXPECT_EQ(flags, 2u);
  char buf[8];
  crd.read(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hellO");
  crd.endBlock();
  // Two bytes remain after offset 7, so asking for 4 must fail, and the exception reports where
  // the read began.
  crd.seekto(7);
  try
  {
    crd.read(buf, 4);
    ADD_FAILURE();
  }
  catch (const IGenLoad::LoadException &e)
  {
    EXPECT_STREQ(e.description, "read error");
    EXPECT_EQ(e.offset, 7);
  }
  EXPECT_EQ(read_file(name).substr(4), "hellO");
}

TEST(FileStreams, GeneralStreamsLeaveTheHandleOpen)
{
  TempDir dir;
  std::string name = dir.file("g.bin");
  write_file(name, "0123456789");
  df_handle h = df_open(name.c_str(), DF_READ);
  ASSERT_NE(h, 0u);
  {
    LFileGeneralLoadCB crd(h);
    crd.seekrel(3);
    char c;
    crd.read(&c, 1);
    EXPECT_EQ(c, '3');
    EXPECT_EQ(crd.getTargetDataSize(), -1);
    EXPECT_EQ(crd.getTargetRomData().data, nullptr);
  }
  // Seeking by 3 and reading one byte leaves the handle at 4. That it still answers after the
  // stream is gone shows that the caller keeps ownership and must close it.
  EXPECT_EQ(df_tell(h), 4);
  EXPECT_EQ(df_close(h), 0);

  FullFileLoadCB reopen;
  EXPECT_FALSE(reopen.open(nullptr, DF_READ));
  EXPECT_TRUE(reopen.open(name.c_str(), DF_READ | DF_REALFILE_ONLY));
  EXPECT_EQ(reopen.getTargetDataSize(), 10);
}

TEST(FileLoad, ArkfsEntryExposesImageAndBytes)
{
  std::vector<ArkfsTestEntry> entries = {{"cfg/x.blk", "x:i=1"}};
  std::string dump = make_arkfs_dump(entries);
  ArkfsDumpImage *img = load_arkfs_dump_from_mem(dump.data(), int(dump.size()), default_allocator);
  ASSERT_NE(img, nullptr);
  char mount[] = "iosys_file_test/";
  add_arkfs(img, true, mount);
  {
    FullFileLoadCB crd("iosys_file_test/cfg/x.blk");
    ASSERT_NE(crd.fileHandle, 0u);
    EXPECT_EQ(crd.getTargetArkfs(), img);
    IGenLoad::RomData rom = crd.getTargetRomData();
    EXPECT_EQ(rom.data, img->entryData(0));
    EXPECT_EQ(rom.size, 5);
    EXPECT_EQ(crd.getTargetDataSize(), 5);
    char buf[5];
    crd.read(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "x:i=1");
    try
    {
      // The entry has 5 bytes and all were read, so 6 lies past the end and the reported offset is
      // the unchanged position 5.
      crd.seekto(6);
      ADD_FAILURE();
    }
    catch (const IGenLoad::LoadException &e)
    {
      EXPECT_STREQ(e.description, "seek error");
      EXPECT_EQ(e.offset, 5);
    }
  }
  // The stream's scope has ended by now; the image is unmounted before its reference is released,
  // so the mount list never refers to a released image.
  remove_arkfs(img);
  img->release();
}
