// The text writer: exact layouts, quoting, arrays, limits, and round trips
// of generated trees through the parser.
#include "blkTextTestUtil.h"

#include <ioSys/kvl_memIo.h>
#include <memory/kvl_memBase.h>
#include <math.h>
#include <random>

namespace
{
struct StringSink final : dblk::ITextSink
{
  std::string text;
  bool write(const void *p, int n) override
  {
    text.append(static_cast<const char *>(p), size_t(n));
    return true;
  }
};

std::string text_of(const DataBlock &b, bool compact = false, bool group = false)
{
  return dblk::to_text(b, group, compact).c_str();
}

DataBlock &small_tree(DataBlock &b)
{
  b.addInt("a", 1);
  b.addStr("b", "x");
  b.addNewBlock("c")->addReal("d", 0.5f);
  return b;
}

TEST(BlkWriter, NormalAndCompactLayouts)
{
  ParseSwitchesGuard guard;
  DataBlock b;
  small_tree(b);
  EXPECT_EQ(text_of(b), "a:i=1\r\nb:t=\"x\"\r\n\r\nc{\r\n  d:r=0.5\r\n}\r\n");
  EXPECT_EQ(text_of(b, true), "a:i=1\nb:t=\"x\"\nc{d:r=0.5;}\n");
  DataBlock one;
  one.addInt("a", 1);
  EXPECT_EQ(text_of(one, true), "a:i=1;");

  DataBlock nest;
  DataBlock *x = nest.addNewBlock("x");
  x->addNewBlock("y")->addInt("v", 2);
  x->addNewBlock("empty");
  nest.addNewBlock("z")->addInt("w", 3);
  EXPECT_EQ(text_of(nest), "x{\r\n  y{\r\n    v:i=2\r\n  }\r\n\r\n  empty{}\r\n}\r\n\r\nz{\r\n  w:i=3\r\n}\r\n");
}

TEST(BlkWriter, ValuesOfEveryType)
{
  ParseSwitchesGuard guard;
  DataBlock b;
  b.addReal("r1", 0.1234567f);
  b.addReal("r2", 1e7f);
  b.addReal("r3", 0.1f);
  b.addInt64("l", -5000000000LL);
  b.addBool("t", true);
  b.addBool("f", false);
  b.addE3dcolor("c", E3DCOLOR(1, 2, 3, 4));
  b.addPoint2("p2", Point2{1.5f, -2});
  b.addIPoint3("i3", IPoint3{1, -2, 3});
  TMatrix m;
  for (int i = 0; i < 12; i++)
    m.m[i / 3][i % 3] = float(i);
  b.addTm("m", m);
  EXPECT_EQ(text_of(b, true), "r1:r=0.1234567\nr2:r=1e+07\nr3:r=0.1\nl:i64=-5000000000\nt:b=yes\nf:b=no\n"
                              "c:c=1, 2, 3, 4\np2:p2=1.5, -2\ni3:ip3=1, -2, 3\n"
                              "m:m=[[0, 1, 2] [3, 4, 5] [6, 7, 8] [9, 10, 11]]\n");
}

TEST(BlkWriter, QuotingOfStringsAndNames)
{
  ParseSwitchesGuard guard;
  const struct
  {
    const char *value;
    const char *written;
  } cases[] = {
    {"", "\"\""},
    {"plain text", "\"plain text\""},
    {"tab\there", "\"tab~there\""},
    {"ti~lde", "\"ti~~lde\""},
    {"say \"hi\"", "'say \"hi\"'"},
    {"it's", "\"it's\""},
    {"both ' and \"", "\"both ' and ~\"\""},
    {"line1\nline2 \"q\"", "'''\nline1\nline2 \"q\"\n'''"},
    {"a\n\"\"b'", "\"\"\"\na\n~\"\"b'\n\"\"\""},
    {"cr\rhere", "\"\"\"\ncr~rhere\n\"\"\""},
  };
  for (const auto &c : cases)
  {
    DataBlock b;
    b.addStr("s", c.value);
    EXPECT_EQ(text_of(b, true), std::string("s:t=") + c.written + ";") << c.value;
  }
  DataBlock n;
  n.addInt("with space", 1);
  n.addInt("@override:x", 2);
  n.addNewBlock(static_cast<const char *>(nullptr))->addInt("k", 3);
  n.addNewBlock("@delete-last");
  EXPECT_EQ(text_of(n, true), "\"with space\":i=1\n\"@override:x\":i=2\n\"@null\"{k:i=3;}\n\"@delete-last\"{}\n");
}

TEST(BlkWriter, GroupedArrays)
{
  ParseSwitchesGuard guard;
  DataBlock b;
  b.addInt("v", 1);
  b.addInt("v", 2);
  b.addInt("v", 3);
  b.addReal("w", 1);
  b.addInt("u", 4);
  b.addStr("@s", "a");
  b.addStr("@s", "b");
  EXPECT_EQ(text_of(b, true, true), "v:i[]=[1; 2; 3;]\nw:r=1\nu:i=4\n\"@s\":t=\"a\"\n\"@s\":t=\"b\"\n");
  // Names that begin with '@' read back as directives unless switched off.
  dblk::parseOverridesNotApply = true;
  DataBlock back;
  RecordingPipe pipe;
  EXPECT_EQ(parse_result(text_of(b, false, true), back, pipe), dump(b));
}

TEST(BlkWriter, StoredIncludesAndComments)
{
  ParseSwitchesGuard guard;
  DataBlock b;
  b.addStr("@include", "other.blk");
  b.addInt("x", 1);
  EXPECT_EQ(text_of(b, true), "include \"other.blk\"\nx:i=1\n");
  b.setSharedFlags(b.getSharedFlags() | dblk::FLAG_INCLUDE_BAN);
  EXPECT_EQ(text_of(b, true), "\"@include\":t=\"other.blk\"\nx:i=1\n");
}

TEST(BlkWriter, LimitedPrinting)
{
  ParseSwitchesGuard guard;
  DataBlock b;
  for (int i = 0; i < 5; i++)
    b.addInt("p", i);
  b.addNewBlock("c")->addInt("q", 1);
  StringSink s;
  EXPECT_FALSE(dblk::print_to_text_limited(b, s, 3));
  EXPECT_EQ(s.text, "p:i=0\np:i=1\np:i=2\n...\n");
  StringSink d;
  EXPECT_TRUE(dblk::print_to_text_limited(b, d, -1, 1));
  EXPECT_EQ(d.text, "p:i=0\np:i=1\np:i=2\np:i=3\np:i=4\n\nc{ ... }\n");
  StringSink all;
  EXPECT_TRUE(dblk::print_to_text_limited(b, all));
  EXPECT_EQ(all.text, "p:i=0\np:i=1\np:i=2\np:i=3\np:i=4\n\nc{\n  q:i=1\n}\n");
}

// The members over save streams: what arrives, what a stream that cannot take
// the text makes of the result, and the loaders reading it back.
TEST(BlkWriter, SaveStreamsAndMembers)
{
  ParseSwitchesGuard guard;
  DataBlock b;
  small_tree(b);
  const std::string normal = "a:i=1\r\nb:t=\"x\"\r\n\r\nc{\r\n  d:r=0.5\r\n}\r\n";
  // A tiny buffer makes the writer hand pieces larger than itself straight through.
  for (int bufSize : {0, 3})
  {
    DynamicMemGeneralSaveCB cwr(default_allocator);
    ASSERT_TRUE(b.saveToTextStream(cwr, bufSize));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cwr.getData()), size_t(cwr.getSize())), normal) << bufSize;
    DataBlock back;
    InPlaceMemLoadCB crd(cwr.getData(), cwr.getSize());
    ASSERT_TRUE(back.loadFromStream(crd, "back.blk"));
    EXPECT_EQ(dump(back), dump(b));
  }
  StringSink sink;
  ASSERT_TRUE(b.getBlock(0)->writeText(sink, 1));
  EXPECT_EQ(sink.text, "  d:r=0.5\r\n");

  // A stream that cannot grow throws on the first write the buffer passes on.
  DynamicMemGeneralSaveCB full(nullptr);
  EXPECT_FALSE(b.saveToTextStream(full));
  EXPECT_FALSE(b.printToTextLimited(full));
  DynamicMemGeneralSaveCB limited(default_allocator);
  EXPECT_FALSE(b.printToTextLimited(limited, 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(limited.getData()), size_t(limited.getSize())), "a:i=1\n...\n");

  DataBlock t;
  ASSERT_TRUE(t.loadText("q:i=2", 5, "q.blk"));
  EXPECT_EQ(dump(t), "q:i=2");
  EXPECT_EQ(dump_after_binary_trip(b), dump(b));
}

// Strings that stress the quoting: quotes of both kinds, line breaks of
// every kind, tabs, tildes, backslashes, UTF-8 and the empty text.
const char *const awkward[] = {
  "", " ", "plain", "two words", "\"", "'", "\"'", "''", "\"\"\"", "'''", "~", "~~\"~'", "\t", "a\tb", "\n", "\n\n", "a\n",
  "\na", "\r", "\r\n", "a\rb\nc", "\\", "C:\\path\\x", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xE2\x82\xAC \xF0\x9F\x98\x80",
  "semi;colon", "br{ace}", "// not a comment", "/* nor this */", "  lead and trail  ", "x\n\"\"\"\ny", "'\n'", "\"\n\"",
  "end quote\"", "\n   \n", "\x1A", "include x",
};

std::string random_name(std::mt19937 &rng)
{
  static const char *const names[] = {"a", "b", "value", "with space", "@override:a", "include", "@nul", "x.y-z~w",
    "\xD0\xB8\xD0\xBC\xD1\x8F", "'q'", "9lives", "@"};
  return names[rng() % (sizeof(names) / sizeof(names[0]))];
}

void fill_random(DataBlock &b, std::mt19937 &rng, int depth)
{
  const int params = int(rng() % 8);
  for (int i = 0; i < params; i++)
  {
    // One type per name within a block, as the parser demands.
    const std::string name = random_name(rng) + std::to_string(i % 3) + "_" + std::to_string(rng() % 13);
    const int type = 1 + std::stoi(name.substr(name.rfind('_') + 1));
    const char *n = name.c_str();
    auto real = [&] {
      uint32_t bits = uint32_t(rng());
      float f;
      memcpy(&f, &bits, 4);
      return isnan(f) || isinf(f) ? float(int32_t(bits)) / 7.f : f;
    };
    auto i32 = [&] { return int32_t(rng()); };
    switch (type)
    {
      case DataBlock::TYPE_STRING: b.addStr(n, awkward[rng() % (sizeof(awkward) / sizeof(awkward[0]))]); break;
      case DataBlock::TYPE_INT: b.addInt(n, i32()); break;
      case DataBlock::TYPE_REAL: b.addReal(n, real()); break;
      case DataBlock::TYPE_POINT2: b.addPoint2(n, Point2{real(), real()}); break;
      case DataBlock::TYPE_POINT3: b.addPoint3(n, Point3{real(), real(), real()}); break;
      case DataBlock::TYPE_POINT4: b.addPoint4(n, Point4{real(), real(), real(), real()}); break;
      case DataBlock::TYPE_IPOINT2: b.addIPoint2(n, IPoint2{i32(), i32()}); break;
      case DataBlock::TYPE_IPOINT3: b.addIPoint3(n, IPoint3{i32(), i32(), i32()}); break;
      case DataBlock::TYPE_BOOL: b.addBool(n, rng() & 1); break;
      case DataBlock::TYPE_E3DCOLOR: b.addE3dcolor(n, E3DCOLOR(uint32_t(rng()))); break;
      case DataBlock::TYPE_TM:
      {
        TMatrix m;
        for (auto &row : m.m)
          for (float &f : row)
            f = real();
        b.addTm(n, m);
        break;
      }
      case DataBlock::TYPE_INT64: b.addInt64(n, int64_t(uint64_t(rng()) << 32 | rng())); break;
      case DataBlock::TYPE_IPOINT4: b.addIPoint4(n, IPoint4{i32(), i32(), i32(), i32()}); break;
    }
  }
  if (depth < 4)
  {
    const int children = int(rng() % 4);
    for (int i = 0; i < children; i++)
    {
      const std::string name = random_name(rng);
      fill_random(*b.addNewBlock(rng() % 9 == 0 ? nullptr : name.c_str()), rng, depth + 1);
    }
  }
}

TEST(BlkWriter, GeneratedTreesReadBackAsTheSameTree)
{
  ParseSwitchesGuard guard;
  // The generated names include some that begin with '@', which read back
  // as directives unless switched off.
  dblk::parseOverridesNotApply = true;
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; round++)
  {
    DataBlock b;
    fill_random(b, rng, 0);
    for (int layout = 0; layout < 3; layout++)
    {
      const std::string text = text_of(b, layout == 1, layout == 2);
      DataBlock back;
      RecordingPipe pipe;
      ASSERT_EQ(parse_result(text, back, pipe), dump(b)) << "round " << round << " layout " << layout << "\n" << text;
    }
  }
}

TEST(BlkWriter, FileSaveReplacesTheFileWhole)
{
  ParseSwitchesGuard guard;
  TempDir dir;
  DataBlock b;
  small_tree(b);
  const std::string f = dir.file("out.blk");
  dir.write("out.blk", "old content that is longer than the new text, by far, really");
  chmod(f.c_str(), 0640);
  ASSERT_TRUE(dblk::save_to_text_file(b, f.c_str()));
  EXPECT_EQ(dir.read("out.blk"), text_of(b));
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(dblk::save_to_text_file_compact(b, f.c_str()));
  EXPECT_EQ(dir.read("out.blk"), text_of(b, true));

  // A failed save leaves what was there and no temporary file.
  dir.write("taken/inside", "keep");
  LogCapture log;
  EXPECT_FALSE(dblk::save_to_text_file(b, dir.file("taken").c_str()));
  EXPECT_EQ(dir.read("taken/inside"), "keep");
  EXPECT_EQ(system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 2").c_str()), 0);
  EXPECT_FALSE(dblk::save_to_text_file(b, dir.file("no/such/folder.blk").c_str()));
  EXPECT_FALSE(log.contains("in place")) << "a missing folder is no case for the in-place write";
}
} // namespace
