/*
 * Loads generated CSV files through loc_init and checks how the full table keeps its texts, in
 * blocks of 512 rows per language. English and the selected language stay readable, while the
 * other languages' blocks are zstd-packed until a lookup first needs them. A lookup therefore
 * changes the state under test, so a block's packed form has to be examined or replaced before a
 * text is read from it. The tests reach the table through the global loc_table, which a later load
 * replaces while texts handed out earlier remain readable.
 */
#include "locTestUtil.h"

#include <wholeFile.h>

#include <ioSys/kvl_dataBlock.h>

#include <thread>
#include <vector>

namespace
{
// A full table of `rows` keys "k<i>" with "<lang>-<i>" texts; German rows
// from 700 on have no German field.
std::string full_csv(int rows)
{
  std::string csv = "<ID>;<English>;<German>;<Japanese>\n";
  for (int i = 0; i < rows; i++)
  {
    const std::string n = std::to_string(i);
    csv += "k" + n + ";en-" + n + ";" + (i >= 700 ? "" : "de-" + n) + ";ja-" + n + "\n";
  }
  return csv;
}

// Writes the CSV into dir and loads it with the three languages in a fixed order, which gives them
// the ids 0, 1 and 2 used in the block indexes below. A failed ASSERT_TRUE returns from this
// helper alone, so the calling test still goes on.
void load_full(const TempDir &dir, const std::string &csv, const char *selected)
{
  DataBlock blk;
  blk.addBlock("locTableFull")->addStr("file", dir.write("full.csv", csv).c_str());
  DataBlock *langs = blk.addBlock("text_translation");
  for (const char *l : {"English", "German", "Japanese"})
    langs->addStr("lang", l);
  ASSERT_TRUE(loc_init(&blk, selected, nullptr));
}
} // namespace

using LocFullTable = LocFixture;

TEST_F(LocFullTable, BlocksOf512RowsArePackedButForTheSelectedLanguageAndEnglish)
{
  TempDir dir;
  load_full(dir, full_csv(1030), "Japanese");
  ASSERT_NE(loc_table, nullptr);
  // 1030 rows make blocks of 512, 512 and 6.
  EXPECT_EQ(loc_table->blocksPerLang, 3u);
  EXPECT_TRUE(loc_table->tableFull.empty()) << "the loading rows are freed";
  // Blocks lie language after language, at index language * blocksPerLang + block: the last German
  // block is 1 * 3 + 2 = 5.
  for (uint32_t k = 0; k < 3; k++)
  {
    EXPECT_TRUE(loc_table->blocks[0 * 3 + k].offsets) << "English";
    EXPECT_TRUE(loc_table->blocks[1 * 3 + k].packed) << "German";
    EXPECT_TRUE(loc_table->blocks[2 * 3 + k].offsets) << "Japanese, the selected one";
  }
  // The German keys sit at the edges: k511 ends block 0, k512 starts block 1, k699 is the last row
  // with a German text, and k1029 is the last row of the table.
  const struct
  {
    const char *key, *lang, *text;
  } cases[] = {{"k0", "German", "de-0"}, {"k511", "German", "de-511"}, {"k512", "German", "de-512"},
    {"k699", "German", "de-699"}, {"k1029", "German", ""}, {"k800", "German", ""}, {"k1029", "English", "en-1029"},
    {"k3", "Japanese", "ja-3"}};
  for (auto &c : cases)
    EXPECT_STREQ(loc_get_text_for_lang(c.key, c.lang), c.text) << c.key << " " << c.lang;
  EXPECT_EQ(loc_get_text_for_lang("k1030", "German"), nullptr);
  EXPECT_EQ(loc_get_text_for_lang("k1", "French"), nullptr);
  EXPECT_EQ(loc_get_text_for_lang("k1", ""), nullptr);
  EXPECT_EQ(loc_get_lang_id("Japanese"), 2);
  EXPECT_EQ(loc_plural_form_for_lang("German", 5), 1);
  EXPECT_EQ(loc_plural_form_for_lang("Japanese", 5), -1) << "no plural forms";
  // The lookups of k0 and k511 above unpacked this block, which was still packed in the first
  // loop.
  EXPECT_TRUE(loc_table->blocks[1 * 3 + 0].offsets) << "unpacked once read";
  EXPECT_TRUE(loc_table->blocks[1 * 3 + 2].packed.get() == nullptr);
  // Six empty texts take one terminating NUL each, hence 6 bytes.
  EXPECT_EQ(loc_table->blocks[1 * 3 + 2].rawSize, 6u) << "the last block: 6 rows, all without German";
}

TEST_F(LocFullTable, ATableOfManyBlocksPackedOnSeveralThreadsKeepsEveryText)
{
  TempDir dir;
  constexpr int ROWS = 20000; // 40 blocks a language: enough units for helper threads
  load_full(dir, full_csv(ROWS), "English");
  ASSERT_EQ(loc_table->blocksPerLang, 40u);
  // Has to run before the lookups below, which unpack these blocks.
  for (uint32_t k = 0; k < 40; k++)
  {
    EXPECT_TRUE(loc_table->blocks[1 * 40 + k].packed) << "German block " << k;
    EXPECT_TRUE(loc_table->blocks[2 * 40 + k].packed) << "Japanese block " << k;
  }
  for (int i = 0; i < ROWS; i++)
  {
    const std::string n = std::to_string(i), key = "k" + n;
    ASSERT_EQ(loc_get_text_for_lang(key.c_str(), "English"), "en-" + n);
    ASSERT_EQ(loc_get_text_for_lang(key.c_str(), "German"), i >= 700 ? "" : "de-" + n);
    ASSERT_EQ(loc_get_text_for_lang(key.c_str(), "Japanese"), "ja-" + n);
  }
}

TEST_F(LocFullTable, PackedBlocksAreZstdFramesOfTheRowsTexts)
{
  TempDir dir;
  load_full(dir, full_csv(600), "English");
  // 600 rows give two blocks per language, so German starts at index 2.
  const LocPackedBlock &b = loc_table->blocks[1 * 2 + 0]; // German, rows 0-511
  ASSERT_TRUE(b.packed);
  const std::string packed = dir.write("b.zst", std::string(b.packed.get(), b.packedSize));
  // Runs the zstd command-line program, which must be installed where the shell finds it.
  ASSERT_EQ(system(("zstd -q -d -f " + packed + " -o " + dir.file("b.raw")).c_str()), 0);
  std::string want;
  for (int i = 0; i < 512; i++)
    want += "de-" + std::to_string(i) + std::string(1, '\0');
  EXPECT_EQ(read_file(dir.file("b.raw")), want);

  // A block packed by the zstd tool unpacks through the lookup path.
  std::string texts;
  for (int i = 0; i < 512; i++)
    texts += "tool-" + std::to_string(i) + std::string(1, '\0');
  dir.write("t.raw", texts);
  ASSERT_EQ(system(("zstd -q -1 -f " + dir.file("t.raw") + " -o " + dir.file("t.zst")).c_str()), 0);
  const std::string frame = read_file(dir.file("t.zst"));
  LocPackedBlock &j = loc_table->blocks[2 * 2 + 0]; // Japanese, rows 0-511
  ASSERT_TRUE(j.packed);
  // Swapped in before any Japanese lookup, while the block is still packed. Both sizes must follow
  // the new frame, since "tool-" texts are longer than the "ja-" ones they replace.
  j.packed.reset(new char[frame.size()]);
  memcpy(j.packed.get(), frame.data(), frame.size());
  j.packedSize = uint32_t(frame.size());
  j.rawSize = uint32_t(texts.size());
  EXPECT_STREQ(loc_get_text_for_lang("k300", "Japanese"), "tool-300");

  LocPackedBlock &broken = loc_table->blocks[2 * 2 + 1];
  ASSERT_TRUE(broken.packed);
  // This is the second Japanese block, rows 512 to 599, so the lookup of k599 has to unpack it and
  // fails.
  broken.rawSize += 1; // does not unpack to the recorded size
  EXPECT_EQ(loc_get_text_for_lang("k599", "Japanese"), nullptr);
  EXPECT_TRUE(broken.packed) << "stays packed";
}

TEST_F(LocFullTable, TextsFromAnEarlierFullLoadStayReadable)
{
  TempDir dir;
  load_full(dir, full_csv(40), "English");
  // Both pointers are kept across the second load: one into an unpacked German block, the other
  // into English, which was never packed.
  const char *de = loc_get_text_for_lang("k5", "German");
  const char *en = loc_get_text_for_lang("k5", "English");
  load_full(dir, "<ID>;<English>;<German>\nk5;new-en;new-de\n", "English");
  EXPECT_STREQ(de, "de-5");
  EXPECT_STREQ(en, "en-5");
  EXPECT_STREQ(loc_get_text_for_lang("k5", "German"), "new-de");
  // The old table had k6, but lookups must not fall back to it.
  EXPECT_EQ(loc_get_text_for_lang("k6", "German"), nullptr);
}

TEST_F(LocFullTable, ThreadsReadingOnePackedBlockUnpackItOnce)
{
  TempDir dir;
  // A block is unpacked by its first reader, so each round loads the table anew to give the
  // threads another packed block to race for.
  for (int round = 0; round < 20; round++)
  {
    load_full(dir, full_csv(600), "English");
    std::vector<const char *> got(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element of got, and the joins come before the reads, so no lock
    // is needed.
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&, t] { got[t] = loc_get_text_for_lang("k17", "German"); });
    for (std::thread &t : threads)
      t.join();
    for (const char *g : got)
    {
      ASSERT_STREQ(g, "de-17");
      // Compares addresses, not texts: a second unpacking into another buffer would give an equal
      // string elsewhere.
      EXPECT_EQ(g, got[0]) << "one buffer";
    }
  }
}
