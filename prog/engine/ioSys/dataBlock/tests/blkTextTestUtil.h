// Fixtures of the text-form tests: a tree dump independent of the writer,
// a capture of log lines, a temporary folder and parse helpers.
#pragma once

#include <tempDir.h>
#include "blkTestHelpers.h"
#include <logCapture.h>

#include <ioSys/kvl_dataBlockText.h>
#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// One line per tree: params as name:tag=value, children as name{...},
// separated by single spaces; strings in double quotes with \n, \r, \t and
// \\ and \" escaped; a missing name shows as <>.
inline std::string dump_value(const DataBlock &b, uint32_t i)
{
  std::ostringstream o;
  auto reals = [&](const float *v, int n) {
    for (int k = 0; k < n; k++)
      o << (k ? "," : "") << v[k];
  };
  auto ints = [&](const int32_t *v, int n) {
    for (int k = 0; k < n; k++)
      o << (k ? "," : "") << v[k];
  };
  switch (b.getParamType(i))
  {
    case DataBlock::TYPE_STRING:
    {
      o << '"';
      for (const char *p = b.getStrAt(i); *p; p++)
        switch (*p)
        {
          case '\n': o << "\\n"; break;
          case '\r': o << "\\r"; break;
          case '\t': o << "\\t"; break;
          case '\\': o << "\\\\"; break;
          case '"': o << "\\\""; break;
          default: o << *p;
        }
      o << '"';
      break;
    }
    case DataBlock::TYPE_INT: o << b.getIntAt(i); break;
    case DataBlock::TYPE_INT64: o << b.getInt64At(i); break;
    case DataBlock::TYPE_REAL: o << b.getRealAt(i); break;
    case DataBlock::TYPE_BOOL: o << (b.getBoolAt(i) ? "true" : "false"); break;
    case DataBlock::TYPE_POINT2: { Point2 v = b.getPoint2At(i); reals(&v.x, 2); break; }
    case DataBlock::TYPE_POINT3: { Point3 v = b.getPoint3At(i); reals(&v.x, 3); break; }
    case DataBlock::TYPE_POINT4: { Point4 v = b.getPoint4At(i); reals(&v.x, 4); break; }
    case DataBlock::TYPE_IPOINT2: { IPoint2 v = b.getIPoint2At(i); ints(&v.x, 2); break; }
    case DataBlock::TYPE_IPOINT3: { IPoint3 v = b.getIPoint3At(i); ints(&v.x, 3); break; }
    case DataBlock::TYPE_IPOINT4: { IPoint4 v = b.getIPoint4At(i); ints(&v.x, 4); break; }
    case DataBlock::TYPE_E3DCOLOR: { char t[16]; snprintf(t, sizeof(t), "%08X", b.getE3dcolorAt(i).u); o << t; break; }
    case DataBlock::TYPE_TM: { TMatrix m = b.getTmAt(i); reals(&m.m[0][0], 12); break; }
    default: o << "?";
  }
  return o.str();
}

inline std::string dump_name(const char *n)
{
  if (!n)
    return "<>";
  std::string s;
  for (; *n; n++)
    if (*n == '\x0C')
      s += "^L";
    else if (uint8_t(*n) < 0x20)
    {
      char t[8];
      snprintf(t, sizeof(t), "\\x%02X", uint8_t(*n));
      s += t;
    }
    else
      s += *n;
  return s;
}

inline std::string dump(const DataBlock &b)
{
  std::string s;
  for (uint32_t i = 0; i < b.paramCount(); i++)
  {
    if (!s.empty())
      s += ' ';
    s += dump_name(b.getName(b.getParamNameId(i))) + ":" + DataBlock::typeTag(b.getParamType(i)) + "=" + dump_value(b, i);
  }
  for (uint32_t i = 0; i < b.blockCount(); i++)
  {
    if (!s.empty())
      s += ' ';
    s += dump_name(b.getBlock(i)->getBlockName()) + "{" + dump(*b.getBlock(i)) + "}";
  }
  return s;
}

// The dump of what the system's binary form of the tree loads back as, or
// "<not saved>" / "<not loaded>".
inline std::string dump_after_binary_trip(const DataBlock &b)
{
  DynamicMemGeneralSaveCB bin(default_allocator);
  if (!b.saveToStream(bin))
    return "<not saved>";
  DataBlock back;
  InPlaceMemLoadCB crd(bin.getData(), bin.getSize());
  return back.loadFromStream(crd) ? dump(back) : "<not loaded>";
}


// A fresh folder under /tmp, removed with its content at the end.
// Resets the process-wide parse switches around a test.
struct ParseSwitchesGuard
{
  ParseSwitchesGuard() { clear(); }
  ~ParseSwitchesGuard()
  {
    clear();
    dblk::set_include_resolver(nullptr);
    DataBlock::allowVarTypeChange = false;
  }
  static void clear()
  {
    dblk::parseIncludesAsParams = dblk::parseOverridesNotApply = dblk::parseOverridesIgnored = false;
    dblk::parseCommentsAsParams = dblk::parseUntypedAsString = false;
  }
};

// A copy of `text` in a heap block of exactly its size, so that the
// sanitizers see a parser that reads past the text it is given.
inline std::unique_ptr<char[]> exact_copy(const std::string &text)
{
  std::unique_ptr<char[]> bytes(new char[text.size() ? text.size() : 1]);
  memcpy(bytes.get(), text.data(), text.size());
  return bytes;
}

// Parses `text` (from a block of exactly its size) under a recording pipe;
// the tree dump on success, else the first report's text prefixed with "!".
inline std::string parse_result(const std::string &text, DataBlock &blk, RecordingPipe &pipe, const char *fname = "t.blk")
{
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  const std::unique_ptr<char[]> bytes = exact_copy(text);
  const bool ok = dblk::load_text(blk, bytes.get(), int(text.size()), fname);
  if (ok)
    return dump(blk);
  std::string r = "!";
  r += pipe.reports.empty() ? std::string("(no report)") : pipe.reports[0].text;
  return r;
}
inline std::string parse_result(const std::string &text)
{
  DataBlock blk;
  RecordingPipe pipe;
  return parse_result(text, blk, pipe);
}

// A text, the tree dump or report it gives, and a part of the log it writes
// (empty: the log is not checked).
struct ParseCase
{
  std::string text;
  std::string expected;
  std::string log = {};
};

inline void run_cases(const std::vector<ParseCase> &cases)
{
  for (const ParseCase &c : cases)
  {
    LogCapture log;
    EXPECT_EQ(parse_result(c.text), c.expected) << "text: " << c.text;
    if (!c.log.empty())
    {
      EXPECT_TRUE(log.contains(c.log)) << "text: " << c.text << "\nlog: " << log.text();
    }
  }
}
