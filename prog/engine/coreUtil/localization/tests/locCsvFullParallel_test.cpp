// The parallel full parse against the sequential one: the same table (row
// numbers, every row's text in every language, which keys have rows), the
// same log and the same result, on texts whose rows are cut into work units
// at every place.
#include "locTestUtil.h"

#include <fuzzCorpus.h>
#include "locParallelCompare.h"

#include <vector>

namespace
{
const char *const LANGS[] = {"English", "German", "Russian"};

// A table as a parse leaves it: each row's texts in every language, then the
// row of each key asked about (-1: none).
std::string full_dump(const LocalizationTable &t, const std::vector<std::string> &keys)
{
  std::string s = "rows " + std::to_string(t.mapFull.size()) + "\n";
  const uint32_t n = t.nLangs();
  for (size_t entry = 0; entry < t.tableFull.size(); entry++)
    s += std::string(t.fullTexts.getText(t.tableFull[entry])) + (entry % n == n - 1 ? "\n" : "|");
  for (const std::string &k : keys)
  {
    const uint32_t *row = t.mapFull.find(loc_key_hash(k.data(), k.size()));
    s += k + "=" + std::to_string(row ? int(*row) : -1) + "\n";
  }
  return s;
}

// Parses the texts in turn into one table, sequentially (chunk_rows 0) or in
// work units of chunk_rows rows.
ParseOutcome parse(const std::vector<std::string> &texts, const std::vector<int> &columns, int chunk_rows,
  const std::vector<std::string> &keys, const char *colliding = nullptr)
{
  LocalizationTable table;
  for (const char *l : LANGS)
    table.langNames.addNameId(l);
  return parse_each(
    table, texts, colliding,
    [&](const LocCsvText &t, LocTableParserCB &cb, bool &on_workers) {
      return chunk_rows ? LocalizationTable::parseCsvV2FullParallel(t, columns.data(), int(columns.size()), cb,
                            chunk_rows, &on_workers)
                        : LocalizationTable::parseCsvV2Full(t, columns.data(), int(columns.size()), cb, true);
    },
    [&](const LocalizationTable &t) { return full_dump(t, keys); });
}

void expect_same_as_sequential(const std::vector<std::string> &texts, const std::vector<int> &columns, Path path,
  const Compared &how)
{
  expect_same_outcome(
    [&](int chunk_rows) { return parse(texts, columns, chunk_rows, how.keys, how.colliding); }, path, how.chunkRows);
}

// The full fuzz target's input: two bytes of columns, then the text.
void compare_fuzz_input(const uint8_t *data, size_t size)
{
  if (size < 2)
    return;
  const std::vector<int> columns = {data[0] == 0xFF ? -1 : data[0] & 7, data[1] == 0xFF ? -1 : data[1] & 7, -1};
  expect_same_as_sequential({std::string(reinterpret_cast<const char *>(data + 2), size - 2)}, columns, Path::EITHER,
    {{"a", "k"}, nullptr, {1, 3}});
}
} // namespace

TEST(LocCsvFullParallel, GivesTheSequentialTableAndLog)
{
  const std::string hdr = "<ID>;<English>;<German>;<Russian>\r\n";
  const std::string long_key(256, 'k'), huge_key(5000, 'h');
  const struct
  {
    const char *name;
    std::vector<std::string> texts;
    std::vector<int> columns;
    Path path;
  } cases[] = {
    {"quotes", {hdr + "a;\"x;y\";\"say \"\"hi\"\"\";\"l1\r\nl2\"\r\nb;\"\";\"\"\"\";q\\nr\r\nc;C\\\r\n"}, {0, 1, 2},
      Path::WORKERS},
    {"duplicate keys", {hdr + "a;1;2;3\nb;4;5;6\na;7;8\nc;9\nb;;;x\na;last;;\n"}, {0, 1, 2}, Path::WORKERS},
    {"errors in several rows",
      {hdr + "a;\"A\"x;B;C\n" + long_key + ";L\nb;B;\"D\" y;R\n" + huge_key + ";H\nc;\"C\"z\nd;D;\"open\ne;E\n"},
      {0, 1, 2}, Path::WORKERS},
    {"a language without a column", {hdr + "a;A;DA;RA\nb;B;DB;RB\n"}, {0, -1, 2}, Path::WORKERS},
    {"two languages in one column", {hdr + "a;A;DA;RA\nb;B;DB;RB\n"}, {1, 1, 0}, Path::WORKERS},
    {"no language has a column", {hdr + "a;A\n"}, {-1, -1, -1}, Path::SEQUENTIAL},
    {"quote inside a plain field", {hdr + "a;5\" wide;x\nb;B\nc;\"q\";\"\nd;D\n"}, {0, 1, 2}, Path::SEQUENTIAL},
    {"quote inside a plain field after rows read on the workers",
      {hdr + "a;A\nb;\"B\"x;B2\nc;C\nd;5\" wide\ne;E\na;A2\nf;\"F\"\nb;\"B3\n"}, {0, 1, 2}, Path::SEQUENTIAL},
    {"CR, LF and CR LF rows, empty rows and keys", {"h;English;German\ra;A;DA\r\rb;B\n\n;X;Y\r\nc;C;DC\n\rd;D"},
      {0, 1, 2}, Path::WORKERS},
    {"too few fields", {hdr + "a\nb;B\nc;C;DC\n"}, {0, 1, 2}, Path::WORKERS},
    {"open quote in the last row", {hdr + "a;A\nb;\"B\nc;C\n"}, {0, 1, 2}, Path::WORKERS},
    {"header only", {hdr, "h;English\n\n"}, {0, 1, 2}, Path::SEQUENTIAL},
    {"BOM, NUL ends the text", {"\xEF\xBB\xBF" + hdr + "a;A\nb;B" + std::string(1, '\0') + "x\nc;C\n"}, {0, 1, 2},
      Path::WORKERS},
    {"a second file", {hdr + "a;1;2;3\nb;4;5;6\n", hdr + "c;7\na;8;9;10\nd;11\n"}, {0, 1, 2}, Path::WORKERS},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_same_as_sequential(c.texts, c.columns, c.path, {{"a", "b", "c", "d", "e", long_key}});
  }
}

TEST(LocCsvFullParallel, DropsACollidingKeyAsTheSequentialParseDoes)
{
  // The colliding rows' keys and values are malformed too: their messages
  // come before and after the collision's.
  const std::string text = "<ID>;<English>;<German>\nk1;A;B\n\"clash\" ;\"C\"x;D\nk2;E;F\nclash;\"G\"y\n";
  expect_same_as_sequential({text}, {0, 1, -1}, Path::WORKERS, {{"k1", "k2", "clash"}, "clash"});
  EXPECT_NE(parse({text}, {0, 1, -1}, 1, {}, "clash").log.find("wyhash collision on key 'clash'"), std::string::npos);
}

// Quotes, doubled quotes and line ends at every offset around the scans' 16-
// and 64-byte steps, in many rows, so that the scan's ranges start anywhere.
TEST(LocCsvFullParallel, FindsTheRowsWhereverTheScanRangesStart)
{
  std::string text = "h;English;German\r\n";
  for (int pad = 0; pad < 140; pad++)
  {
    const std::string fill(size_t(pad), 'p'), n = std::to_string(pad);
    text += "a" + n + ";\"" + fill + "q\"\"uo\nte\";\"" + fill + "x\r\ny;\"\r\nb" + n + ";" + fill + "\\n;plain\n\r";
  }
  expect_same_as_sequential({text}, {0, 1}, Path::WORKERS, {{"a0", "b139"}});
}

TEST(LocCsvFullParallel, GivesTheSequentialResultOnTheFuzzCorpus)
{
  const std::vector<std::string> files = corpus_files(std::string(KV_FUZZ_CORPUS_DIR) + "/csv_full");
  ASSERT_FALSE(files.empty());
  replay_corpus(files, compare_fuzz_input);
}
