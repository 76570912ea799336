// The comparison shared by the parallel parsers' tests: a parse in work
// units of several sizes against the sequential parse of the same texts.
#pragma once

#include "locTestUtil.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

struct ParseOutcome
{
  bool ok = false, onWorkers = true;
  std::string table, log; // the table as the test dumps it, and the log
};

// Parses the texts in turn into `table` through `parse_one(text, callback,
// on_workers)`, the log captured, and dumps the table with `dump(table)`.
// `colliding` is stored in the key texts first under another text, so that
// loading it is a hash collision.
template <class ParseOne, class Dump>
ParseOutcome parse_each(LocalizationTable &table, const std::vector<std::string> &texts, const char *colliding,
  ParseOne parse_one, Dump dump)
{
  if (colliding)
    table.keyTexts.intern(loc_key_hash(colliding, strlen(colliding)), "another key", 11, nullptr);
  ParseOutcome out;
  LogCapture log;
  out.ok = true;
  for (const std::string &text : texts)
  {
    LocTableParserCB cb(&table, nullptr);
    bool on_workers = false;
    out.ok &= parse_one(LocCsvText(text.data(), int(text.size())), cb, on_workers);
    out.onWorkers &= on_workers;
  }
  out.log = log.text();
  out.table = dump(table);
  return out;
}

// What a test compares: the keys its table dump shows, a key stored first
// under another text (so that loading it is a hash collision), the work
// unit sizes.
struct Compared
{
  std::vector<std::string> keys = {};
  const char *colliding = nullptr;
  std::vector<int> chunkRows = {1, 2, 3, 512};
};

enum class Path
{
  WORKERS,    // every row must be read on the workers
  SEQUENTIAL, // some rows must be left to the sequential parse
  EITHER,
};

// `parse(chunk_rows)` parses sequentially for 0, else in work units of
// chunk_rows rows; each of `chunk_rows` must give the sequential outcome.
template <class Parse>
void expect_same_outcome(Parse parse, Path path, const std::vector<int> &chunk_rows)
{
  const ParseOutcome want = parse(0);
  for (int rows : chunk_rows)
  {
    SCOPED_TRACE("rows per unit " + std::to_string(rows));
    const ParseOutcome got = parse(rows);
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.table, want.table);
    EXPECT_EQ(got.log, want.log);
    if (path != Path::EITHER)
    {
      EXPECT_EQ(got.onWorkers, path == Path::WORKERS);
    }
  }
}
