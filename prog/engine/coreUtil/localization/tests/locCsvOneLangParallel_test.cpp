// The parallel single-language parse against the sequential one: the same
// table (every key's text, the keys known to the collision checks, the
// number of entries), the same log and the same result, on texts whose rows
// are cut into work units at every place.
#include "locFuzzEntries.h"
#include "locTestUtil.h"

#include <fuzzCorpus.h>
#include "locParallelCompare.h"

#include <random>
#include <vector>

namespace
{
// A table as a parse leaves it: its entry count, then each key asked about
// with its text and its stored key text ("-": none).
std::string one_lang_dump(const LocalizationTable &t, const std::vector<std::string> &keys)
{
  std::string s = "entries " + std::to_string(t.map.size()) + "\n";
  for (const std::string &k : keys)
  {
    const char *text = t.getText(k.c_str());
    const char *stored = t.keyTexts.find(loc_key_hash(k.data(), k.size()));
    s += k + "=" + (text ? text : "-") + " [" + (stored ? stored : "-") + "]\n";
  }
  return s;
}

// The keys a text may hold: its cells between separators and line ends,
// with and without their outer quotes.
std::vector<std::string> cells_of(const std::string &text)
{
  std::vector<std::string> cells;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); i++)
    if (i == text.size() || text[i] == ';' || text[i] == '\r' || text[i] == '\n' || text[i] == 0)
    {
      std::string cell = text.substr(start, i - start);
      if (!cell.empty() && cell.size() <= size_t(LOC_MAX_KEY_LEN))
      {
        cells.push_back(cell);
        if (cell.size() >= 2 && cell.front() == '"')
          cells.push_back(cell.substr(1, cell.size() - (cell.back() == '"' ? 2 : 1)));
      }
      start = i + 1;
    }
  return cells;
}

// Parses the texts in turn into one table, sequentially (chunk_rows 0) or in
// work units of chunk_rows rows.
ParseOutcome parse(const std::vector<std::string> &texts, int column, int chunk_rows,
  const std::vector<std::string> &keys, const char *colliding = nullptr)
{
  LocalizationTable table;
  return parse_each(
    table, texts, colliding,
    [&](const LocCsvText &t, LocTableParserCB &cb, bool &on_workers) {
      return chunk_rows ? LocalizationTable::parseCsvOneLangParallel(t, column, cb, chunk_rows, &on_workers)
                        : LocalizationTable::parseCsvOneLang(t, column, cb, true);
    },
    [&](const LocalizationTable &t) { return one_lang_dump(t, keys); });
}

void expect_same_as_sequential(const std::vector<std::string> &texts, int column, Path path, const Compared &how)
{
  expect_same_outcome(
    [&](int chunk_rows) { return parse(texts, column, chunk_rows, how.keys, how.colliding); }, path, how.chunkRows);
}

void compare_one_lang_input(const uint8_t *data, size_t size)
{
  if (!size)
    return;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  expect_same_as_sequential({text}, fuzz_one_lang_column(data, size), Path::EITHER, {cells_of(text), nullptr, {1, 3}});
}

// The full fuzz target's inputs read for one language: the first byte's
// column, the text after the two bytes of columns.
void compare_full_input(const uint8_t *data, size_t size)
{
  if (size < 2)
    return;
  const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  expect_same_as_sequential({text}, data[0] & 7, Path::EITHER, {cells_of(text), nullptr, {1, 3}});
}
} // namespace

TEST(LocCsvOneLangParallel, GivesTheSequentialTableAndLog)
{
  const std::string hdr = "<ID>;<English>;<German>;<Russian>\r\n";
  const std::string long_key(256, 'k'), huge_key(5000, 'h');
  const struct
  {
    const char *name;
    std::vector<std::string> texts;
    int column;
    Path path;
  } cases[] = {
    {"quotes", {hdr + "a;\"x;y\";\"say \"\"hi\"\"\";\"l1\r\nl2\"\r\nb;\"\";\"\"\"\";q\\nr\r\nc;C\\\r\n"}, 1,
      Path::WORKERS},
    {"a quoted value over lines", {hdr + "a;\"x;y\";\"say \"\"hi\"\"\";\"l1\r\nl2\"\r\nb;\"l1\nl2\r\n\"\n"}, 2,
      Path::WORKERS},
    {"duplicate keys", {hdr + "a;1;2;3\nb;4;5;6\na;7;8\nc;9\nb;;;x\na;last;;\n"}, 0, Path::WORKERS},
    {"errors in several rows",
      {hdr + "a;\"A\"x;B;C\n" + long_key + ";L\nb;B;\"D\" y;R\n" + huge_key + ";H\nc;\"C\"z\nd;D;E\n"}, 0,
      Path::WORKERS},
    {"columns past the row's fields", {hdr + "a;A\nb\nc;C;DC\n;X\n"}, 2, Path::WORKERS},
    {"unexpected end after the key", {hdr + "a;A\nb;B\nc"}, 0, Path::SEQUENTIAL},
    {"unexpected end after a too long key", {hdr + "a;A\n" + long_key}, 0, Path::SEQUENTIAL},
    {"unexpected end in a language column", {hdr + "a;A;DA\nb;B;DB\nc;C"}, 2, Path::SEQUENTIAL},
    {"the text ends before the value's field", {hdr + "a;A;DA\nb;B"}, 1, Path::WORKERS},
    {"open quote in the last value", {hdr + "a;A\nb;\"B\nc;C\n"}, 0, Path::WORKERS},
    {"open quote past the value", {hdr + "a;A\nb;B;\"D\nc;C\n"}, 0, Path::SEQUENTIAL},
    {"quote inside a plain field", {hdr + "a;5\" wide;x\nb;B\nc;\"q\";\"\nd;D\n"}, 0, Path::SEQUENTIAL},
    {"quote inside a plain field after rows read on the workers",
      {hdr + "a;A\nb;\"B\"x;B2\nc;C\nd;5\" wide\ne;E\na;A2\nf;\"F\"\nb;\"B3\n"}, 0, Path::SEQUENTIAL},
    {"CR, LF and CR LF rows, empty rows and keys", {"h;English;German\ra;A;DA\r\rb;B\n\n;X;Y\r\nc;C;DC\n\rd;D;E"},
      1, Path::WORKERS},
    {"header only", {hdr, "h;English\n\n"}, 0, Path::SEQUENTIAL},
    {"no header row end", {"h;English"}, 0, Path::SEQUENTIAL},
    {"BOM, NUL ends the text", {"\xEF\xBB\xBF" + hdr + "a;A\nb;B" + std::string(1, '\0') + "x\nc;C\n"}, 0,
      Path::WORKERS},
    {"a second file", {hdr + "a;1;2;3\nb;4;5;6\n", hdr + "c;7\na;8;9;10\nd;11\n"}, 1, Path::WORKERS},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_same_as_sequential(c.texts, c.column, c.path, {{"a", "b", "c", "d", "e", "f", long_key}});
  }
}

TEST(LocCsvOneLangParallel, DropsACollidingKeyAsTheSequentialParseDoes)
{
  // The colliding rows' keys and values are malformed too: their messages
  // come before and after the collision's.
  const std::string text = "<ID>;<English>\nk1;A\n\"clash\" ;\"C\"x\nk2;E\nclash;\"G\"y\nk1;B\n";
  expect_same_as_sequential({text}, 0, Path::WORKERS, {{"k1", "k2", "clash"}, "clash"});
  EXPECT_NE(parse({text}, 0, 1, {}, "clash").log.find("wyhash collision on key 'clash'"), std::string::npos);
}

// Quotes, doubled quotes and line ends at every offset around the scans' 16-
// and 64-byte steps, in many rows, so that the scan's ranges start anywhere.
TEST(LocCsvOneLangParallel, FindsTheRowsWhereverTheScanRangesStart)
{
  std::string text = "h;English;German\r\n";
  std::vector<std::string> keys;
  for (int pad = 0; pad < 140; pad++)
  {
    const std::string fill(size_t(pad), 'p'), n = std::to_string(pad);
    text += "a" + n + ";\"" + fill + "q\"\"uo\nte\";\"" + fill + "x\r\ny;\"\r\nb" + n + ";" + fill + "\\n;plain\n\r";
    keys.insert(keys.end(), {"a" + n, "b" + n});
  }
  for (int column : {0, 1})
  {
    SCOPED_TRACE("column " + std::to_string(column));
    expect_same_as_sequential({text}, column, Path::WORKERS, {keys});
  }
}

// Rows drawn at random from quoted, escaped, empty and repeated cells and
// from every line end, a few of them malformed.
TEST(LocCsvOneLangParallel, GivesTheSequentialResultOnGeneratedTables)
{
  const char *const cells[] = {"v", "\"q;uoted\"", "\"l1\r\nl2\"", "\"say \"\"hi\"\"\"", "t\\tab\\n", "", "\"\"",
    "\"bad\"x", "long cell of plain text"};
  const char *const ends[] = {"\n", "\r\n", "\r", "\n\n"};
  for (unsigned seed = 1; seed <= 4; seed++)
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::string text = "<ID>;<English>;<German>;<Russian>\r\n";
    std::vector<std::string> keys;
    for (int row = 0; row < 3000; row++)
    {
      std::string key;
      if (pick(12) != 0)
        key.append("k").append(std::to_string(pick(2500)));
      keys.push_back(key);
      const bool quoted = pick(20) == 0;
      text.append(quoted ? "\"" : "").append(key).append(quoted ? "\"" : "");
      for (size_t c = 0, n = pick(5); c < n; c++)
        text.append(";").append(cells[pick(std::size(cells))]);
      text += ends[pick(std::size(ends))];
    }
    expect_same_as_sequential({text}, int(pick(3)), Path::WORKERS, {keys, nullptr, {1, 7, 512}});
  }
}

TEST(LocCsvOneLangParallel, GivesTheSequentialResultOnTheFuzzCorpus)
{
  const struct
  {
    const char *dir;
    void (*compare)(const uint8_t *, size_t);
  } corpora[] = {{"/csv_one_lang", compare_one_lang_input}, {"/csv_full", compare_full_input}};
  for (const auto &[dir, compare] : corpora)
  {
    SCOPED_TRACE(dir);
    const std::vector<std::string> files = corpus_files(std::string(KV_FUZZ_CORPUS_DIR) + dir);
    ASSERT_FALSE(files.empty());
    replay_corpus(files, compare);
  }
}
