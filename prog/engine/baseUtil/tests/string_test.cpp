#include <util/kvl_string.h>

#include <gtest/gtest.h>

TEST(EngineString, InsertAppendAndFind)
{
  String s;
  EXPECT_EQ(s.insert(5, "abc", 3), 0u);
  EXPECT_STREQ(s.c_str(), "abc");
  s.insert(1, nullptr, 2);
  EXPECT_STREQ(s.c_str(), "a  bc");
  EXPECT_EQ(s.append("!", 1), 5u);
  EXPECT_STREQ(s.c_str(), "a  bc!");
  EXPECT_EQ(s.find("bc"), s.c_str() + 3);
  EXPECT_EQ(s.find("zz"), nullptr);
  s.aprintf(0, "%d", 42);
  EXPECT_STREQ(s.c_str(), "a  bc!42");
  s.shrink_to_fit();
  EXPECT_STREQ(s.c_str(), "a  bc!42");
}
