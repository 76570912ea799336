/*
 * Captures real stacks through a small helper and checks the count, the end marker and the
 * formatted text.
 */
#include <osApiWrappers/kvl_callStack.h>

#include <gtest/gtest.h>
#include <string>

namespace
{
__attribute__((noinline)) int capture_here(void **buf, int cap)
{
  int n = capture_call_stack(buf, cap);
  // With work left after the call, capture_call_stack cannot become a tail call, so this
  // function's own frame stays on the captured stack.
  asm volatile("" ::: "memory");
  return n;
}
} // namespace

TEST(CallStack, ShallowStackEndsWithMarker)
{
  void *buf[256];
  int n = capture_here(buf, 256);
  ASSERT_GT(n, 1);
  ASSERT_LT(n, 256);
  EXPECT_EQ(buf[n], (void *)~uintptr_t(0));
  int exact = capture_here(buf, 2);
  EXPECT_EQ(exact, 2);
}

TEST(CallStack, FormatNamesTheFunctions)
{
  void *buf[32];
  int n = capture_here(buf, 32);
  char text[8192];
  format_call_stack(text, sizeof(text), buf, n);
  std::string s(text);
  EXPECT_NE(s.find("Call stack ("), std::string::npos);
  EXPECT_NE(s.find("CallStack_FormatNamesTheFunctions"), std::string::npos) << s;
  EXPECT_STREQ((format_call_stack(text, sizeof(text), buf, 0), text), "n/a");
}
