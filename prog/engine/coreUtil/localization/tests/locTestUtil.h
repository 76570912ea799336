// Shared helpers of the localization tests: a temp folder,
// a recording parser callback and a fixture that leaves no table behind.
#pragma once

#include <tempDir.h>
#include <logCapture.h>
#include "../locTable.h"

#include <osApiWrappers/kvl_dbgStr.h>
#include <util/kvl_localization.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Every value the parsers deliver, by key (single) or by key and language.
class RecordingCB final : public ICsvParserCB
{
public:
  std::vector<std::string> keys;
  std::map<std::pair<std::string, int>, std::string> values;
  int reservedRows = -1;

  int getCount(bool) override { return int(keys.size()); }
  char *addKey(int, int size) override
  {
    buf.assign(size_t(size), 0);
    return buf.data();
  }
  int getKey(const char *key, bool) override
  {
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == key)
        return int(i);
    return -1;
  }
  void onKeyProcessed(int, char *b, bool) override { keys.push_back(b); }
  char *addValue(int row, int size, int lang) override
  {
    pendingRow = row;
    pendingLang = lang;
    value.assign(size_t(size), 'X');
    return value.data();
  }
  void onValueAdded(int, char *b) override
  {
    EXPECT_EQ(b[value.size() - 1], 0) << "the terminator is written";
    values[{keys[size_t(pendingRow)], pendingLang}] = std::string(b);
  }
  void reserveRows(int rows) override { reservedRows = rows; }
  std::string at(const std::string &key, int lang = -1) const
  {
    auto it = values.find({key, lang});
    return it == values.end() ? "<none>" : it->second;
  }

private:
  std::vector<char> buf, value;
  int pendingRow = -1, pendingLang = -1;
};

// Starts and ends every test without a table and with the UI language set.
class LocFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    loc_unload();
    for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
      unsetenv(var);
    setenv("LANG", "en_US.UTF-8", 1);
  }
  void TearDown() override { loc_unload(); }
};
