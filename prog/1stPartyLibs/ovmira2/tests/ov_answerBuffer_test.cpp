// Room for an answer's body: a block of a huge page or more carries the
// huge-page advice, read back from the flags of the mapping that holds it.
#include "ov_answerBuffer.h"

#include <gtest/gtest.h>
#include <mappingFlags.h>

#include <string>

TEST(AnswerBuffer, ABodyOfAHugePageOrMoreIsAdvisedForHugePages)
{
  const struct
  {
    const char *name;
    size_t length; // known in advance, or 0: the body grows a megabyte at a time
    size_t grownTo;
  } cases[] = {
    {"a known length of eight megabytes", 8 << 20, 8 << 20},
    {"a body of unknown length grown to eight megabytes", 0, 8 << 20},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    OvBytes body;
    const OvBytes chunk(1 << 20, 'x');
    if (c.length)
      ov_reserve_answer(body, c.length, c.length);
    while (body.size() < c.grownTo)
    {
      ov_reserve_answer(body, chunk.size(), 64 << 20);
      body.insert(body.end(), chunk.begin(), chunk.end());
    }
    ASSERT_GE(body.capacity(), c.grownTo);
    EXPECT_TRUE(mapping_flags(body.data() + c.grownTo / 2).find(" hg") != std::string::npos);
  }
}
