/*
 * Checks String's edits in two settings. The first test chains insert, append, find, aprintf and
 * shrink_to_fit on one string, so each expectation depends on the edits before it. The second
 * gives edits a source that lies inside the string being edited, under an allocator whose realloc
 * changes the address and overwrites the old block with '#'. An edit that grew first and read its
 * source afterwards would then produce a wrong text.
 */
#include <util/kvl_string.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

namespace
{
// Every reallocation moves the block and scribbles over the old one, so a
// read of a freed text shows in the result (and to the sanitizers).
class MovingAllocator final : public IMemAlloc
{
public:
  void destroy() override {}
  bool isExhausted() override { return false; }
  size_t getSize(void *p) override { return default_allocator->getSize(p); }
  void *alloc(size_t sz) override { return default_allocator->alloc(sz); }
  void *tryAlloc(size_t sz) override { return default_allocator->tryAlloc(sz); }
  void *allocAligned(size_t sz, size_t al) override { return default_allocator->allocAligned(sz, al); }
  // Refusing to grow in place leaves realloc as the way to resize a block, and that one moves it.
  bool resizeInplace(void *, size_t) override { return false; }
  void *realloc(void *p, size_t sz) override
  {
    // Taken while the old block is still held, so the two cannot overlap and memcpy is allowed.
    void *fresh = default_allocator->alloc(sz);
    size_t old = default_allocator->getSize(p);
    memcpy(fresh, p, old < sz ? old : sz);
    free(p);
    return fresh;
  }
  void free(void *p) override
  {
    if (p)
      memset(p, '#', default_allocator->getSize(p));
    default_allocator->free(p);
  }
  void freeAligned(void *p) override { free(p); }
};
} // namespace

TEST(EngineString, InsertAppendAndFind)
{
  String s;
  // Position 5 lies past the end of an empty string; the text lands at index 0, which is what
  // comes back.
  EXPECT_EQ(s.insert(5, "abc", 3), 0u);
  EXPECT_STREQ(s.c_str(), "abc");
  // A null source with length 2 yields two spaces.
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

TEST(EngineString, OwnTextAsSource)
{
  MovingAllocator moving;
  // 15 characters plus the terminator make 16 bytes.
  const std::string start = "0123456789abcde"; // fills a 16-byte block
  struct Case
  {
    const char *what;
    void (*edit)(String &s);
    std::string expected;
  } cases[] = {
    {"append all", [](String &s) { s.append(s.c_str(), s.length()); }, start + start},
    {"append tail", [](String &s) { s.append(s.c_str() + 10, 5); }, start + "abcde"},
    {"insert at front", [](String &s) { s.insert(0, s.c_str() + 5, 10); }, "56789abcde" + start},
    {"insert inside", [](String &s) { s.insert(3, s.c_str() + 2, 4); }, "012" "2345" "3456789abcde"},
    {"aprintf", [](String &s) { s.aprintf(0, "[%s]", s.c_str()); }, start + "[" + start + "]"},
    {"printf", [](String &s) { s.printf(0, "%s-%s", s.c_str(), s.c_str() + 14); }, start + "-e"},
  };
  for (const Case &c : cases)
  {
    // The allocator is declared outside the loop, so it outlives each String that uses it.
    String s(&moving);
    s = start.c_str();
    c.edit(s);
    EXPECT_EQ(std::string(s.c_str()), c.expected) << c.what;
    EXPECT_EQ(s.length(), c.expected.size()) << c.what;
  }
}
