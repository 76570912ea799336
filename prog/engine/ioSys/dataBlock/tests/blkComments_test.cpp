// Comments kept as params and blocks, and written back as comments.
#include "blkTextTestUtil.h"

namespace
{
// The last byte of the name gives the kind: 01 and 02 are a line and a block comment ahead of a
// statement, 11 and 12 the same two after one. Beside a block the comment becomes a block holding
// a param of the same name, since params and blocks are listed apart and a bare param would lose
// its place.
TEST(BlkComments, PlacedBeforeTheNextStatementOrAfterTheirLine)
{
  ParseSwitchesGuard guard;
  dblk::parseCommentsAsParams = true;
  const struct
  {
    const char *text;
    const char *tree;
  } cases[] = {
    {"// head\nx:i=1 // tail\n", "@^L\\x01:t=\" head\" x:i=1 @^L\\x11:t=\" tail\""},
    {"/* a */\nx:i=1 /* b */\ny:i=2\n// dropped at the end\n", "@^L\\x02:t=\" a \" x:i=1 @^L\\x12:t=\" b \" y:i=2"},
    {"// before block\nb{\n  // inside\n}\n", "@^L\\x01{@^L\\x01:t=\" before block\"} b{@^L\\x01{@^L\\x01:t=\" inside\"}}"},
    {"b{\n  x:i=1\n} // after\n", "b{x:i=1} @^L\\x11{@^L\\x11:t=\" after\"}"},
    {"x:t=a /* in\nvalue */\n", "x:t=\"a\" @^L\\x12:t=\" in\\nvalue \""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_result(c.text), c.tree) << c.text;
}

TEST(BlkComments, WrittenBackAsComments)
{
  ParseSwitchesGuard guard;
  dblk::parseCommentsAsParams = true;
  const std::string text = "// head\r\nx:i=1 // tail\r\n/* block */\r\ny:i=2\r\n\r\nb{\r\n  // inside\r\n}\r\n";
  DataBlock blk;
  RecordingPipe pipe;
  ASSERT_EQ(parse_result(text, blk, pipe)[0], '@');
  EXPECT_EQ(std::string(dblk::to_text(blk).c_str()), text);

  // The tree still holds the comments; the writer consults the same switch and leaves them out.
  dblk::parseCommentsAsParams = false;
  EXPECT_EQ(std::string(dblk::to_text(blk).c_str()), "x:i=1\r\ny:i=2\r\n\r\nb{\r\n}\r\n");
}
} // namespace
