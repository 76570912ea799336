// The .blk text syntax: texts against the tree they give or the exact
// message they report.
#include "blkTextTestUtil.h"

namespace
{
// Builds the result expected of a parse that fails on syntax: '!' marks the failure, then comes
// the report with the quoted source. syntax(1, "unknown type", "a:q=1") gives "!BLK error
// 't.blk',1: unknown type:", an empty line, and a:q=1 with a line feed.
std::string syntax(int line, const char *msg, const char *source, const char *file = "t.blk")
{
  return std::string("!BLK error '") + file + "'," + std::to_string(line) + ": " + msg + ":\n\n" + source + "\n";
}

TEST(BlkParser, StatementsAndLexicalForms)
{
  ParseSwitchesGuard guard;
  // The trees list the params of a block ahead of its child blocks, whatever their order in the
  // text. An array is shorthand for repeated params of one name, so an empty one adds nothing.
  // Block comments nest. A real too large for its type becomes infinity, where an int too large is
  // an error. A color without its fourth component gets FF, printed first: 1,2,3 is FF010203.
  run_cases({
    {"", ""},
    {"a{}", "a{}"},
    {"a:i=1", "a:i=1"},
    {"a:i=1;b:i=2", "a:i=1 b:i=2"},
    {"x:t=\"a\" y:t='b'", "x:t=\"a\" y:t=\"b\""},
    {"a{b{c:r=0.5}}", "a{b{c:r=0.5}}"},
    {"a\n{\n}\n", "a{}"},
    {"a // c\n : // c\n i /* c */ = 1", "a:i=1"},
    {"a:i= /* c */ 5", "a:i=5"},
    {"s:t=some text here   \t\n", "s:t=\"some text here\""},
    {"s:t=a/*c*/b", "s:t=\"ab\""},
    {"s:t=a /* multi\nline */ b:i=1", "s:t=\"a\" b:i=1"},
    {"s:t=ab}", "!BLK error 't.blk',1: unexpected '}' in top block:\n\ns:t=ab}\n"},
    {"s:t=ab// c", "s:t=\"ab\""},
    {"s:t=a/b/ c ;d:t='x\"y'", "s:t=\"a/b/ c\" d:t=\"x\\\"y\""},
    {"1st-name.x~y_z:i=1", "1st-name.x~y_z:i=1"},
    {"\"with space\":i=1; 'q\"':i=2", "with space:i=1 q\":i=2"},
    {"\"@null\"{} \"@null\":i=1", "<>:i=1 <>{}"},
    {"a:t='it~'s' b:t=\"say ~\"hi~\"\" c:t=\"~t~~~n~r~x\"", "a:t=\"it's\" b:t=\"say \\\"hi\\\"\" c:t=\"\\t~\\n\\rx\""},
    {"a:t='\"'", "a:t=\"\\\"\""},
    {"s:t=\"\"\"\nline1\nline2\n\"\"\"", "s:t=\"line1\\nline2\""},
    {"s:t='''x''' n:i=1", "s:t=\"x\" n:i=1"},
    {"s:t=\"\"\"  \r\n a'\"b \"\" \r\n\"\"\";", "s:t=\" a'\\\"b \\\"\\\" \""},
    {"s:t=\"\"\"\n\n\n\"\"\"", "s:t=\"\\n\""},
    {"a:i=1\r\nb:i=2\r\n", "a:i=1 b:i=2"},
    {"a:i=1\rb:i=2", "a:i=1 b:i=2"},
    {"\xEF\xBB\xBF" "a:i=1", "a:i=1"},
    {std::string("a:i=1\0b:i=2", 11), "a:i=1"},
    {"/* outer /* inner */ still */ a:i=1", "a:i=1"},
    {"/* \r */ a:i=1", "a:i=1"},
    {"v:i[]=[1; 2; 3;]", "v:i=1 v:i=2 v:i=3"},
    {"v:t[]=[\"a\" 'b'\n \"c\"]", "v:t=\"a\" v:t=\"b\" v:t=\"c\""},
    {"v:i[] = [\n 1;\n 2;\n]", "v:i=1 v:i=2"},
    {"v:i[]=[]", ""},
    {"r:r=1e39; m:r=-1e40", "r:r=inf m:r=-inf"},
    {"INCLUDE_x:i=1", "INCLUDE_x:i=1"},
    {"x:b=yes; y:c=1,2,3; z:ip2=1,2; w:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0]]",
      "x:b=true y:c=FF010203 z:ip2=1,2 w:m=1,0,0,0,1,0,0,0,1,0,0,0"},
    {"x:i64=0x7FFFFFFFFFFFFFFF; p:p4=1, 2, 3, 4", "x:i64=9223372036854775807 p:p4=1,2,3,4"},
    {"t:t=\xD0\xBF\xD1\x80\xD0\xB8 \xE2\x82\xAC", "t:t=\"\xD0\xBF\xD1\x80\xD0\xB8 \xE2\x82\xAC\""},
  });
}

TEST(BlkParser, SyntaxErrorsNameFileLineAndSource)
{
  ParseSwitchesGuard guard;
  run_cases({
    {"}", syntax(1, "unexpected '}' in top block", "}")},
    {"a{", syntax(2, "unexpected EOF", "unknown")},
    {"a{\n b:i=1\n", syntax(4, "unexpected EOF", "unknown")},
    {"a", syntax(2, "unexpected EOF", "unknown")},
    {"a:i=", syntax(1, "unexpected CR/LF", "a:i=")},
    {"a:i=\r\nb:i=1", syntax(1, "unexpected CR/LF", "a:i=\r")},
    {"a:i= // nothing\n", syntax(1, "unexpected CR/LF", "a:i= // nothing")},
    {"x:t=\"abc\n", syntax(1, "unclosed string", "x:t=\"abc")},
    {"x:t='abc~", syntax(1, "unclosed string", "x:t='abc~")},
    {"x:t=\"\"\"abc", syntax(2, "unexpected EOF", "unknown")},
    {"/* open", syntax(1, "unexpected EOF inside comment", "/* open")},
    {"/* a /* b */", syntax(1, "unexpected EOF inside comment", "/* a /* b */")},
    {"x:t=a /* open", syntax(1, "unexpected EOF inside comment", "x:t=a /* open")},
    {"\n\n=x", syntax(3, "expected identifier", "=x")},
    {"a b", syntax(1, "syntax error", "a b")},
    {"a:=1", syntax(1, "expected type identifier", "a:=1")},
    {"a:q=1", syntax(1, "unknown type", "a:q=1")},
    {"a:i 1", syntax(1, "expected '='", "a:i 1")},
    {"a:i[]=1", syntax(1, "expected '['", "a:i[]=1")},
    {"\"@x\":i[]=[1]", syntax(1, "wrong identifier", "\"@x\":i[]=[1]")},
    {"a:i[]=[1; 2;", syntax(2, "unexpected EOF", "unknown")},
    {"a:t[]=[x}", syntax(1, "unexpected '}' inside array", "a:t[]=[x}")},
    {"a:t[]=[\"x\" }", syntax(1, "unexpected '}' inside array", "a:t[]=[\"x\" }")},
    {"a=1", syntax(1, "syntax error", "a=1")},
  });
}

TEST(BlkParser, EveryTypeTagReadsItsTypeAndNoOtherTagDoes)
{
  ParseSwitchesGuard guard;
  const struct
  {
    int type;
    const char *value;
  } types[] = {
    {DataBlock::TYPE_STRING, "x"},
    {DataBlock::TYPE_INT, "1"},
    {DataBlock::TYPE_REAL, "1"},
    {DataBlock::TYPE_POINT2, "1, 2"},
    {DataBlock::TYPE_POINT3, "1, 2, 3"},
    {DataBlock::TYPE_POINT4, "1, 2, 3, 4"},
    {DataBlock::TYPE_IPOINT2, "1, 2"},
    {DataBlock::TYPE_IPOINT3, "1, 2, 3"},
    {DataBlock::TYPE_BOOL, "yes"},
    {DataBlock::TYPE_E3DCOLOR, "1, 2, 3"},
    {DataBlock::TYPE_TM, "[[1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0]]"},
    {DataBlock::TYPE_INT64, "1"},
    {DataBlock::TYPE_IPOINT4, "1, 2, 3, 4"},
  };
  // A new type breaks the build here until it gets a row. Only the number of rows is compared, so
  // a type listed twice in place of another would pass.
  static_assert(std::size(types) == DataBlock::TYPE_COUNT - DataBlock::TYPE_STRING);
  for (const auto &t : types)
  {
    DataBlock blk;
    RecordingPipe pipe;
    // The tag comes from typeTag, so this also holds the parser to the tags the library itself
    // hands out.
    const std::string text = std::string("v:") + DataBlock::typeTag(t.type) + "=" + t.value;
    parse_result(text, blk, pipe);
    // A failed parse leaves no param, and the next check reads index 0.
    ASSERT_EQ(blk.paramCount(), 1u) << text;
    EXPECT_EQ(blk.getParamType(0), t.type) << text;
  }
  // Near misses of real tags: cut short as p and ip, lengthened as tt, one byte off as i65, or in
  // the wrong case. A parser matching just a prefix or the first letter would accept some of them.
  for (const char *tag : {"q", "ip5", "i65", "pp", "tt", "p", "ip", "x64", "T", "I"})
  {
    const std::string text = std::string("v:") + tag + "=1";
    EXPECT_EQ(parse_result(text), syntax(1, "unknown type", text.c_str())) << text;
  }
}

// Without a ';' an unquoted value takes the rest of its line, so y:i=2 ends up inside the value of
// x. 4294967296 is 2 to the 32nd and does not fit an int, a hex number takes no sign, and 256 is
// beyond a color byte. An empty quoted value does reach the conversion and fails there, while x:r=
// with nothing after it is a syntax error.
TEST(BlkParser, BadValuesReportTypeLineAndText)
{
  ParseSwitchesGuard guard;
  run_cases({
    {"\nx:i=1 y:i=2", "!BLK invalid x (type int) value in line 2 of 't.blk': '1 y:i=2'"},
    {"x:i=4294967296", "!BLK invalid x (type int) value in line 1 of 't.blk': '4294967296'"},
    {"x:i=-0x10", "!BLK invalid x (type int) value in line 1 of 't.blk': '-0x10'"},
    {"x:b=2", "!BLK invalid x (type bool) value in line 1 of 't.blk': '2'"},
    {"x:c=0,0,0,256", "!BLK invalid x (type e3dcolor) value in line 1 of 't.blk': '0,0,0,256'"},
    {"x:p3=1\t,2,3", "!BLK invalid x (type point3) value in line 1 of 't.blk': '1\t,2,3'"},
    {"x:r=", "!BLK error 't.blk',1: unexpected CR/LF:\n\nx:r=\n"},
    {"x:r=\"\"", "!BLK invalid x (type real) value in line 1 of 't.blk': ''"},
    {"x:i=1; x:r=2;", "!BLK param 'x' (type real) already exists with type int in file 't.blk', block '(null)'"},
  });
  // The rule of one type per name holds within a block; a child block may use the name with
  // another type.
  EXPECT_EQ(parse_result("x:i=1; c{x:r=2}"), "x:i=1 c{x:r=2}");
}

// A bad value costs its own statement or array element and nothing more: [1; x; 3;] still adds 1
// and 3. The load counts as valid and the message is a warning, where the same value in an
// ordinary load is logged as an error.
TEST(BlkParser, RobustLoadSkipsBadValuesAndGoesOn)
{
  ParseSwitchesGuard guard;
  DataBlock blk;
  blk.setSharedFlags(blk.getSharedFlags() | DataBlock::FLAG_ROBUST_LOAD);
  RecordingPipe pipe;
  LogCapture log;
  EXPECT_EQ(parse_result("a:i=1\nb:i=oops\nv:i[]=[1; x; 3;]\nc:i=3", blk, pipe), "a:i=1 v:i=1 v:i=3 c:i=3");
  EXPECT_TRUE(log.contains("[W] DataBlockParser: invalid value 'oops' at line 2 of file 't.blk'")) << log.text();
  EXPECT_TRUE(blk.getSharedFlags() & dblk::FLAG_VALID);
}

// Nothing is rolled back: what was read before the failure stays in the tree, so a tree with
// content is no proof of a good load. The valid flag is what tells.
TEST(BlkParser, FailedParseKeepsEarlierStatementsAndClearsValid)
{
  ParseSwitchesGuard guard;
  DataBlock blk;
  RecordingPipe pipe;
  LogCapture log;
  EXPECT_EQ(parse_result("a:i=1\nb:i=oops\nc:i=3", blk, pipe).substr(0, 12), "!BLK invalid");
  EXPECT_EQ(dump(blk), "a:i=1");
  EXPECT_FALSE(blk.getSharedFlags() & dblk::FLAG_VALID);
  EXPECT_TRUE(log.contains("[E] DataBlockParser: invalid value 'oops' at line 2 of file 't.blk'")) << log.text();
}

TEST(BlkParser, NestingLimitIsFiveHundredLevels)
{
  ParseSwitchesGuard guard;
  auto make = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; i++)
      s += "a{";
    return s + std::string(levels, '}');
  };
  DataBlock blk;
  RecordingPipe pipe;
  const std::string ok = parse_result(make(500), blk, pipe);
  ASSERT_NE(ok[0], '!') << ok.substr(0, 200);
  const DataBlock *b = &blk;
  int depth = 0;
  // The root is not counted as a level, so the walk finds as many steps as there are opening
  // braces.
  while (b->blockCount())
    b = b->getBlock(0), depth++;
  EXPECT_EQ(depth, 500);
  // The offending line is 1503 bytes long. The first 70 bytes of the result cover the whole
  // message and the first three bytes of the quoted source.
  EXPECT_EQ(parse_result(make(501)).substr(0, 70),
    syntax(1, "blocks nesting depth exceeds maximum value", make(501).c_str()).substr(0, 70));
}

TEST(BlkParser, ChildrenAndParamsLimits)
{
  ParseSwitchesGuard guard;
  std::string blocks;
  for (int i = 0; i < 65535; i++)
    blocks += "b{}\n";
  DataBlock blk;
  RecordingPipe pipe;
  ASSERT_EQ(parse_result(blocks, blk, pipe).substr(0, 3), "b{}");
  EXPECT_EQ(blk.blockCount(), 65535u);
  EXPECT_EQ(parse_result(blocks + "last{}\n"), syntax(65536, "blocks count exceeds maximum value", "last{}"));

  std::string params;
  for (int i = 0; i < 65535; i++)
    params += "p:i=" + std::to_string(i) + "\n";
  DataBlock pblk;
  RecordingPipe ppipe;
  ASSERT_EQ(parse_result(params, pblk, ppipe).substr(0, 5), "p:i=0");
  EXPECT_EQ(pblk.paramCount(), 65535u);
  // Each value equals its index, so the last one also shows that none was lost or moved on the
  // way.
  EXPECT_EQ(pblk.getIntAt(65534), 65534);
  EXPECT_EQ(parse_result(params + "q:t=over\n"),
    syntax(65536, "parameters count exceeds maximum value", "q:1=over"));
}

// Names are remembered between statements: many names used in turn, some
// of them sharing their first, middle and last bytes, keep their own ids.
TEST(BlkParser, ManyNamesUsedInTurnKeepTheirOwnNames)
{
  ParseSwitchesGuard guard;
  std::string text, expected;
  // In the second round each name comes back after the 149 others have been used, long after it
  // was first seen.
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 150; i++)
    {
      // For i = 123 this gives n3, twelve x and e. The digit changes fastest, so ten names in a
      // row have the same length and differ in their second byte alone. Lengths run from 3 to 17
      // bytes.
      const std::string name = "n" + std::to_string(i % 10) + std::string(size_t(i / 10), 'x') + "e";
      text += name + ":i=" + std::to_string(i) + "\n";
      expected += (expected.empty() ? "" : " ") + name + ":i=" + std::to_string(i);
    }
  EXPECT_EQ(parse_result(text), expected);
}

// Indentation of every width, spaces among tabs and the end-of-file byte
// included, is skipped and its lines counted.
TEST(BlkParser, IndentationOfAnyWidthIsWhiteSpace)
{
  ParseSwitchesGuard guard;
  std::string text, expected;
  const char *fills[] = {" ", "\t", " \t ", "\x1A "};
  int line = 1;
  for (const char *fill : fills)
    for (int width = 0; width <= 20; width++, line++)
    {
      std::string indent;
      // Whole fills are appended until the width is reached, so an indent can come out wider than
      // asked: width 4 with the three-byte fill gives 6 bytes.
      while (indent.size() < size_t(width))
        indent += fill;
      const std::string name = "v" + std::to_string(line);
      // Line feeds and CR LF pairs alternate, and either must count as one line.
      text += indent + name + ":i=" + std::to_string(width) + (line % 2 ? "\n" : "\r\n");
      expected += (expected.empty() ? "" : " ") + name + ":i=" + std::to_string(width);
    }
  EXPECT_EQ(parse_result(text), expected);
  // After 4 fills of 21 widths, line stands at 85, the line of this last statement. A single line
  // miscounted above would show in the report.
  EXPECT_EQ(parse_result(text + "          =x"), syntax(line, "expected identifier", "          =x"));
}

// A statement is first matched against the names and the tag that came
// after the statement before the last time: every near miss reads as it is.
TEST(BlkParser, StatementsLikeTheOnesBeforeReadAsWritten)
{
  ParseSwitchesGuard guard;
  // The repeated blocks first set up an order to be remembered, and the later ones depart from it:
  // the second a opens with na where name came the last time. The expected trees just restate the
  // input, so a remembered name or tag accepted without a full comparison shows up as a wrong name
  // or type.
  run_cases({
    // Names that share the remembered one's first bytes, or are longer.
    {"a{name:i=1; n:i=2;} a{na:i=3; name:i=4;} a{names:i=5; nam:r=6;} a{name:i=7; n:i=8;}",
      "a{name:i=1 n:i=2} a{na:i=3 name:i=4} a{names:i=5 nam:r=6} a{name:i=7 n:i=8}"},
    // Names past eight bytes, which are not remembered, and names of eight.
    {"b{abcdefgh:i=1; abcdefghi:i=2;} b{abcdefgh:i=3; abcdefghj:i=4;} b{abcdefgh:i=5; abcdefghi:i=6;}",
      "b{abcdefgh:i=1 abcdefghi:i=2} b{abcdefgh:i=3 abcdefghj:i=4} b{abcdefgh:i=5 abcdefghi:i=6}"},
    // One name, other tags: the type is per block.
    {"c{v:i=1;} c{v:r=1.5;} c{v:i64=2;} c{v:i=3;} c{v:ip2=1,2;} c{v : i=4;} c{v:t=x;}",
      "c{v:i=1} c{v:r=1.5} c{v:i64=2} c{v:i=3} c{v:ip2=1,2} c{v:i=4} c{v:t=\"x\"}"},
    // Quoted names, directives and unnamed blocks among remembered ones.
    {"d{x:i=1; y:i=2;} d{\"x\":i=3; y:i=4;} d{x:i=5; \"@delete:x\":i=0; y:i=6;} d{x:i=7; \"\"{} y:i=8;}",
      "d{x:i=1 y:i=2} d{x:i=3 y:i=4} d{y:i=6} d{x:i=7 y:i=8 <>{}}"},
    // A statement whose name or tag is cut short by the end of the text.
    {"e{xy:i=1;} e{xy:i=2;} e{xy:i", syntax(2, "unexpected EOF", "unknown")},
    {"e{xy:i=1;} e{xy:i=2;} e{x", syntax(2, "unexpected EOF", "unknown")},
  });
}

// Blocks of one name get storage of the size the last one had: smaller and
// larger blocks after it, and blocks changed after the parse, hold exactly
// their own statements.
TEST(BlkParser, BlocksOfOneNameWithOtherShapesHoldTheirOwnStatements)
{
  ParseSwitchesGuard guard;
  run_cases({
    {"a{x:i=1; p:p3=1,2,3; b{} s:t=q;} a{} a{x:i=2;} a{b{} b{c:i=1;} p:p4=1,2,3,4; q:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,0]]}",
      "a{x:i=1 p:p3=1,2,3 s:t=\"q\" b{}} a{} a{x:i=2} a{p:p4=1,2,3,4 q:m=1,0,0,0,1,0,0,0,1,0,0,0 b{} b{c:i=1}}"},
    {"a{b{x:i=1;} b{} b{y:t=z;}} \"@override:a\"{c{}}", "a{b{x:i=1} b{} b{y:t=\"z\"} c{}}"},
  });
  // The first block is the larger one, so the second may have room for more than its single param.
  DataBlock blk;
  RecordingPipe pipe;
  ASSERT_EQ(parse_result("a{x:i=1; y:i=2; b{}} a{x:i=3;}", blk, pipe), "a{x:i=1 y:i=2 b{}} a{x:i=3}");
  // Adding a param of another size, a child and a string goes beyond what the text put there. The
  // dump covers the first block as well, which would show a write that strayed out of the second.
  DataBlock *second = blk.getBlock(1);
  second->addPoint3("p", Point3{4, 5, 6});
  second->addNewBlock("c")->addInt("z", 7);
  second->addStr("s", "t");
  EXPECT_EQ(dump(blk), "a{x:i=1 y:i=2 b{}} a{x:i=3 p:p3=4,5,6 s:t=\"t\" c{z:i=7}}");
}

// With the switch off, a name followed directly by '=' is a syntax error. With it on, even 1 is
// read as a string.
TEST(BlkParser, UntypedStringsOnlyWhenSwitchedOn)
{
  ParseSwitchesGuard guard;
  dblk::parseUntypedAsString = true;
  EXPECT_EQ(parse_result("a = hello\nb = \"x y\"\nc:i=1"), "a:t=\"hello\" b:t=\"x y\" c:i=1");
  // An untyped directive counts as a string one, so @delete compares its value. The report says
  // 'y', not 'x', because the override on the line before has already been applied.
  EXPECT_EQ(parse_result("a = x\n\"@override:a\" = y\n\"@delete:a\" = z"),
    "!BLK error 't.blk',3: cannot delete param a (ordinal 1): expected string value 'z', got 'y':\n\n\"@delete:a\" = z\n");
  EXPECT_EQ(parse_result("a = x\n\"@override:a\" = y\n\"@delete:a\" = y\nb = 1"), "b:t=\"1\"");
}

// The report gives the empty name, while the tree gets a pseudo name made from the text itself.
TEST(BlkParser, MemoryTextWithoutNameReportsEmptyFileName)
{
  ParseSwitchesGuard guard;
  DataBlock blk;
  RecordingPipe pipe;
  DataBlock::ScopedErrorReporterPipe scope(&pipe);
  EXPECT_FALSE(dblk::load_text(blk, "a{", 2));
  ASSERT_FALSE(pipe.reports.empty());
  EXPECT_EQ(pipe.reports[0].text, "BLK error '',2: unexpected EOF:\n\nunknown\n");
  EXPECT_STREQ(blk.getSrcFilename(), "BLK\na{");
}

// Values are scanned sixteen bytes a step while the text lasts, byte by
// byte near its end: every length ends at its own stop byte either way.
TEST(BlkParser, ValuesOfEveryLengthEndAtTheirStopByte)
{
  ParseSwitchesGuard guard;
  // Lengths 1 to 40 fall short of, hit and pass the 16 and 32 byte marks, so a stop byte turns up
  // at each position within a step.
  for (size_t len = 1; len <= 40; len++)
  {
    std::string v;
    // Letters only, so the value itself holds no byte that could end it early.
    for (size_t i = 0; i < len; i++)
      v += char('a' + i % 26);
    const std::string value = "s:t=\"" + v + "\"";
    // Each row ends the value in another way: at the end of the text, at a separator, brace,
    // comment or quote. A single slash, a closed comment and an escape must let it run on. Rows
    // with a second copy of the value keep enough bytes behind the stop for the wide step to be
    // used there too.
    const struct
    {
      std::string text, expected;
    } cases[] = {
      {"s:t=" + v, value},
      {"s:t=" + v + ";n:i=1", value + " n:i=1"},
      {"s:t=" + v + "\nn:i=1", value + " n:i=1"},
      {"s:t=" + v + "\r\nn:i=1", value + " n:i=1"},
      {"b{s:t=" + v + "}", "b{" + value + "}"},
      {"s:t=" + v + "// " + v, value},
      {"s:t=" + v + "/*c*/" + v, "s:t=\"" + v + v + "\""},
      {"s:t=" + v + "/" + v, "s:t=\"" + v + "/" + v + "\""},
      {"s:t=\"" + v + "\"", value},
      {"s:t='" + v + "' n:i=1", value + " n:i=1"},
      {"s:t=\"" + v + "~n" + v + "\"", "s:t=\"" + v + "\\n" + v + "\""},
      {"s:t=\"" + v + "\n\"", "!BLK error 't.blk',1: unclosed string:\n\ns:t=\"" + v + "\n"},
      {"s:t=\"" + v, "!BLK error 't.blk',1: unclosed string:\n\ns:t=\"" + v + "\n"},
    };
    for (const auto &c : cases)
      EXPECT_EQ(parse_result(c.text), c.expected) << "text: " << c.text;
  }
}

// Results are not compared, since what counts is that each call returns. Many samples break off
// inside a construct, such as an open quote, a type tag, an array or a matrix, where a parser
// looking ahead would run past the end.
TEST(BlkParser, GarbageNeverCrashesOrReadsPastTheText)
{
  ParseSwitchesGuard guard;
  // The first sample passes its length, as a longer hex escape would otherwise be easy to misread;
  // the rest are plain literals ending at their zero byte.
  const std::string samples[] = {
    std::string("\x01\x02\xff\xfe", 4), "\"", "'", "\"\"\"", "a:t=\"\"\"", "a:t='''~", "~", "a:", "a:i", "a:i[", "a:i[]",
    "a:i[]=", "a:i[]=[", "a:t=/*", "/", "a/", "@", "@override:", "@override:x{", "include", "include \"", "\xC3", "{",
    "a:m=[[", "a:m=[[1,2,3] [", "a:c=1,", "a:t=~",
  };
  for (const std::string &s : samples)
  {
    DataBlock blk;
    RecordingPipe pipe;
    LogCapture log;
    parse_result(s, blk, pipe);
  }
}
} // namespace
