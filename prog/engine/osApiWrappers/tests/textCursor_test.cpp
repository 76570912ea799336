/*
 * Checks that a cursor over a fixed buffer cuts text at its capacity and continues each write
 * where the last one ended.
 */
#include <util/kvl_textCursor.h>

#include <gtest/gtest.h>
#include <string>

TEST(TextCursor, NeverWritesPastItsBytes)
{
  char buf[12];
  memset(buf, '#', sizeof(buf));
  // The cursor is given 8 of the 12 bytes: seven characters and a terminator fit, and buf[8] must
  // stay '#'.
  TextCursor c(buf, 8);
  c.append("0123456789", 10);
  EXPECT_EQ(c.bytesLeft(), 0);
  EXPECT_STREQ(buf, "0123456");
  c.append("x", 1);
  c.print("%d", 5);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(buf[8], '#');
}

TEST(TextCursor, AppendsAndPrintsInSequence)
{
  char buf[32];
  TextCursor c(buf, sizeof(buf));
  c.append("ab", 2);
  c.print("[%s]", "cd");
  c.print(" %d-%d", 1, 22);
  c.print("!");
  *c.position() = 0;
  EXPECT_STREQ(buf, "ab[cd] 1-22!");
  // 2 + 4 + 5 + 1 = 12 characters were written; the terminator is not counted.
  EXPECT_EQ(c.bytesLeft(), int(sizeof(buf)) - 12);

  char small[6];
  memset(small, '#', sizeof(small));
  TextCursor t(small, 5);
  t.print("%s", "toolong");
  // A cut print stops on its terminator, 5 - 4 = 1, whereas a cut append leaves 0.
  EXPECT_EQ(t.bytesLeft(), 1);
  EXPECT_STREQ(small, "tool");
  t.print("%s", "more");
  EXPECT_STREQ(small, "tool");
  EXPECT_EQ(small[5], '#');
}
