// Archives whose entries declare sizes their data does not have: the entry
// is skipped and the rest of the archive mounted, from memory and from disk,
// without memory taken for the declared size.
#include "file_manager.h"
#include "crafted_zip.h"
#include "log_file.h"

#include <tempDir.h>
#include <gtest/gtest.h>

namespace
{
// One forged header: `declared` is the size claimed for an entry that really holds the 4 bytes
// "tiny".
struct ForgedSize
{
  const char *what;
  uint64_t declared;
  bool zip64;
};
// The first three exceed the 256 MiB cap and are refused before reading. The last, 100 MiB, passes
// the cap and fails when the stream ends after 4 bytes.
const ForgedSize FORGED_SIZES[] = {
  {"a zip64 size of 2^60", uint64_t(1) << 60, true},
  {"a classic size of 0xFFFFFFF0", 0xFFFFFFF0u, false},
  {"a size over the cap in zip64 form", uint64_t(300) << 20, true},
  {"a size the cap allows but the data lacks", uint64_t(100) << 20, false},
};

std::string forgedArchive(const ForgedSize &f)
{
  // The forged entry sits between two good ones, so the test shows that the loop carries on after
  // the failure.
  return crafted_zip({{"a.css", "body{}"}, {"huge.bin", "tiny", f.declared, f.zip64}, {"z.txt", "last"}});
}

void expectTheRestMounted(FileManager &fm, const FileManager::NameSet &names)
{
  EXPECT_EQ(names, (FileManager::NameSet{"ui/a.css", "ui/z.txt"}));
  std::string text;
  EXPECT_TRUE(fm.copyFile("ui/z.txt", text));
  EXPECT_EQ(text, "last");
  EXPECT_FALSE(fm.copyFile("ui/huge.bin", text));
  // The key is logged with its mount point; one record means the entry failed once, at the reading
  // step.
  EXPECT_EQ(TestLogFile::instance().count("Couldn't read ui/huge.bin from .zip"), 1);
}
} // namespace

TEST(FileManagerZip, AnEntryWithAForgedSizeIsSkippedAndTheRestMounted)
{
  for (const ForgedSize &f : FORGED_SIZES)
  {
    SCOPED_TRACE(f.what);
    const std::string bytes = forgedArchive(f);
    {
      // Signature checks are off, as the crafted archive is unsigned.
      FileManager fm(false, true);
      FileManager::NameSet names;
      TestLogFile::instance().mark();
      EXPECT_TRUE(fm.mountZipBuffer("ui", std::vector<char>(bytes.begin(), bytes.end()), &names));
      expectTheRestMounted(fm, names);
    }
    TempDir t;
    t.write("forged.zip", bytes);
    FileManager fm(false, true);
    FileManager::NameSet names;
    TestLogFile::instance().mark();
    // Repeats the check through the disk path with a fresh manager, so nothing mounted from memory
    // can satisfy it.
    EXPECT_TRUE(fm.mountZipFile("ui", OvPath(t.file("forged.zip").c_str()), &names, 2));
    expectTheRestMounted(fm, names);
  }
}
