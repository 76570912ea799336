// Arrays and the VM vector beneath them.
#include "shared_state_fixture.h"

#include <sqarray.h>

// Checks when an array's buffer grows, shrinks or moves, and that the reference counts of the
// elements follow. The capacity is read straight from the vector inside the array, so the growth
// and shrink steps are pinned exactly. Several cases pass an element of an array back to that same
// array, where the argument may lie in the buffer being replaced.
TEST_F(SharedStateTest, PoppingShrinksOnlyWhenAQuarterCoversTheSize)
{
  SQObjectPtr av(SQArray::Create(ss, 100));
  SQArray *a = _array(av);
  EXPECT_EQ(a->_values.capacity(), 100u);
  // The capacity drops to the size once the size is down to a quarter of it, in whole numbers: 100
  // / 4 is 25, then 25 / 4 is 6.
  while (a->Size() > 0)
  {
    a->Pop();
    if (a->Size() == 25)
    {
      EXPECT_EQ(a->_values.capacity(), 25u);
    }
    if (a->Size() == 6)
    {
      EXPECT_EQ(a->_values.capacity(), 6u);
    }
  }
  EXPECT_EQ(a->_values.capacity(), 6u); // 4 elements or fewer never shrink
}

TEST_F(SharedStateTest, InsertOnlyWithinZeroToSize)
{
  SQObjectPtr av(SQArray::Create(ss, 0));
  SQArray *a = _array(av);
  for (SQInteger i = 0; i < 3; i++)
    a->Append(SQObjectPtr(i));
  // With three elements the index 3 is valid and appends, while 4 and -1 are refused and leave the
  // array unchanged.
  EXPECT_FALSE(a->Insert(4, SQObjectPtr(SQInteger(9))));
  EXPECT_FALSE(a->Insert(-1, SQObjectPtr(SQInteger(9))));
  EXPECT_EQ(a->Size(), 3);
  EXPECT_TRUE(a->Insert(3, SQObjectPtr(SQInteger(30))));
  EXPECT_TRUE(a->Insert(0, SQObjectPtr(SQInteger(-1))));
  EXPECT_TRUE(a->Insert(2, a->_values[0])); // a value from the array itself
  const SQInteger expected[] = {-1, 0, -1, 1, 2, 30};
  ASSERT_EQ(a->Size(), 6);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(_integer(a->_values[i]), expected[i]) << i;
}

TEST_F(SharedStateTest, AppendGrowsFromFourByDoublingAndCloneShares)
{
  SQObjectPtr av(SQArray::Create(ss, 0));
  SQArray *a = _array(av);
  SQObjectPtr s = str("elem");
  // The capacity expected after each append: the fifth and the ninth no longer fit and double it.
  const SQUnsignedInteger caps[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (SQUnsignedInteger cap : caps)
  {
    a->Append(s);
    EXPECT_EQ(a->_values.capacity(), cap);
  }
  SQUnsignedInteger refs = _string(s)->_uiRef;
  SQObjectPtr cv(a->Clone());
  EXPECT_EQ(_array(cv)->Size(), 9);
  // The clone holds the same string nine more times; dropping it after Extend must give back all
  // 18.
  EXPECT_EQ(_string(s)->_uiRef, refs + 9);
  _array(cv)->Extend(a);
  EXPECT_EQ(_array(cv)->Size(), 18);
  cv.Null();
  EXPECT_EQ(_string(s)->_uiRef, refs);
  a->Resize(2, true);
  EXPECT_EQ(_string(s)->_uiRef, refs - 7);
  EXPECT_EQ(a->_values.capacity(), 16u); // size 2 is never shrunk
}

TEST(SqVector, CopyReusesTheBufferOfTheSameContext)
{
  SQAllocContext ctx;
  // The inner scope destroys the vectors first, because they free their buffers through the
  // context.
  sq_vm_create_alloc_context(&ctx);
  {
    sqvector<SQInteger> a(ctx), b(ctx);
    for (SQInteger i = 0; i < 10; i++)
      a.push_back(i);
    for (SQInteger i = 0; i < 12; i++)
      b.push_back(-i);
    SQInteger *buf = b._vals;
    // Ten elements fit into the buffer that already held twelve, so the assignment has no need to
    // allocate.
    b = a;
    EXPECT_EQ(b._vals, buf);
    EXPECT_TRUE(b.IsRawEqual(a));
    b.push_back(99);
    EXPECT_FALSE(b.IsRawEqual(a));
    sqvector<SQInteger> c(nullptr);
    c = a;
    EXPECT_EQ(c._alloc_ctx, ctx);
    EXPECT_TRUE(c.IsRawEqual(a));
    c.remove(0);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c.size(), 9u);
  }
  sq_vm_destroy_alloc_context(&ctx);
}

TEST_F(SharedStateTest, GrowingWithAnElementOfTheSameArrayCopiesItFirst)
{
  // Every append may move the buffer the appended element lives in (16
  // values are past the allocator's caches, so the old buffer is freed).
  SQObjectPtr av(SQArray::Create(ss, 0));
  SQArray *a = _array(av);
  SQObjectPtr s = str("x");
  for (SQInteger i = 0; i < 16; i++)
    a->Append(i == 0 ? s : SQObjectPtr(i));
  // Sixteen appends fill the capacity of 16 exactly, so this has to grow the buffer it is copying
  // from.
  a->Extend(a);
  ASSERT_EQ(a->Size(), 32);
  EXPECT_EQ(_string(a->_values[16]), _string(s));
  EXPECT_EQ(_integer(a->_values[31]), 15);
  ASSERT_EQ(a->_values.capacity(), 32u);
  a->_values.push_back(a->_values[0]);
  EXPECT_EQ(_string(a->_values[32]), _string(s));
  a->_values.resize(80, a->_values[0]);
  EXPECT_EQ(_string(a->_values[79]), _string(s));
  // One reference is the variable s, three are the slots 0, 16 and 32, and 47 are the slots 33 to
  // 79 filled by resize.
  EXPECT_EQ(_string(s)->_uiRef, 1u + 3 + 47);
}
