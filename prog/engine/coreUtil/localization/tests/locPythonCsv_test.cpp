// CSV files written by Python's csv module, read back key by key against
// Python's csv.reader through both the single-language and the full loads.
#include "locTestUtil.h"

#include <ioSys/kvl_dataBlock.h>
#include <wholeFile.h>

#include <dirent.h>
#include <vector>

namespace
{
struct Row
{
  std::string key, english, russian;
};

// The expected file is a flat run of NUL-terminated cells, three to a row: the bytes k, NUL, e,
// NUL, r, NUL make one row. Bytes after the last NUL and an incomplete last triple are dropped.
std::vector<Row> expected_rows(const std::string &path)
{
  const std::string bytes = read_file(path);
  std::vector<std::string> cells;
  for (size_t at = 0, z; (z = bytes.find('\0', at)) != std::string::npos; at = z + 1)
    cells.push_back(bytes.substr(at, z - at));
  std::vector<Row> rows;
  for (size_t i = 0; i + 2 < cells.size(); i += 3)
    rows.push_back({cells[i], cells[i + 1], cells[i + 2]});
  return rows;
}

// Names come back without the extension, so that a test can append either .csv or .expected. A
// folder that can't be opened gives an empty list, which the count check in SetUp turns into a
// failure.
std::vector<std::string> csv_names(const std::string &dir)
{
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str()))
  {
    while (dirent *e = readdir(d))
      if (std::string n = e->d_name; n.size() > 4 && n.substr(n.size() - 4) == ".csv")
        names.push_back(n.substr(0, n.size() - 4));
    closedir(d);
  }
  return names;
}
} // namespace

class LocPythonCsv : public LocFixture
{
protected:
  void SetUp() override
  {
    LocFixture::SetUp();
    const std::string cmd = "python3 " KV_TEST_DATA_DIR "/loc_csv_cases.py " + dir.path;
    // A fatal failure in SetUp keeps the test body from running, so no test compares against files
    // that were not written.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    names = csv_names(dir.path);
    ASSERT_EQ(names.size(), 8u);
  }
  TempDir dir;
  std::vector<std::string> names;
};

TEST_F(LocPythonCsv, SingleLanguageLoadsReadWhatCsvReaderReads)
{
  for (const std::string &name : names)
    for (const char *lang : {"English", "Russian"})
    {
      SCOPED_TRACE(name + " " + lang);
      // Texts of the previous file or language would otherwise stay in the table and could hide a
      // key this load misses.
      loc_unload();
      LogCapture log;
      ASSERT_TRUE(loc_load_csv_file(dir.file(name + ".csv").c_str(), lang));
      const std::vector<Row> rows = expected_rows(dir.file(name + ".expected"));
      // Without the count, an empty or cut expected file would let the loop below pass with
      // nothing compared.
      ASSERT_EQ(rows.size(), 300u);
      int wrong = 0;
      for (const Row &r : rows)
      {
        const char *text = loc_lookup_key(r.key.c_str());
        const std::string &want = strcmp(lang, "English") == 0 ? r.english : r.russian;
        if (!text || want != text)
          ADD_FAILURE() << "key " << r.key << ": want [" << want << "] got [" << (text ? text : "(null)") << "]";
        wrong += !text || want != text;
        // Stops after the fourth mismatch, so that one parsing error doesn't flood the output with
        // 300 failures.
        if (wrong > 3)
          break;
      }
      EXPECT_EQ(log.text(), "") << "nothing to report";
    }
}

TEST_F(LocPythonCsv, FullLoadsReadWhatCsvReaderReadsInEveryLanguage)
{
  for (const std::string &name : names)
  {
    SCOPED_TRACE(name);
    loc_unload();
    DataBlock blk;
    blk.addBlock("locTableFull")->addStr("file", dir.file(name + ".csv").c_str());
    DataBlock *langs = blk.addBlock("text_translation");
    langs->addStr("lang", "English");
    langs->addStr("lang", "Russian");
    ASSERT_TRUE(loc_init(&blk, "English", nullptr));
    int wrong = 0;
    for (const Row &r : expected_rows(dir.file(name + ".expected")))
    {
      const char *en = loc_get_text_for_lang(r.key.c_str(), "English");
      const char *ru = loc_get_text_for_lang(r.key.c_str(), "Russian");
      const bool ok = en && ru && r.english == en && r.russian == ru;
      // The counter moves only on a mismatch: the first three are reported, while later ones are
      // counted in silence.
      if (!ok && ++wrong <= 3)
        ADD_FAILURE() << "key " << r.key;
    }
  }
}
