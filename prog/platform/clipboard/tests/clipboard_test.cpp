/*
 * Tests the UTF-8 clipboard calls for cut text, rejected input and an empty store. The store
 * outlives a test, so each one first sets the state it needs.
 */
#include <osApiWrappers/kvl_clipboard.h>

#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "../clipboard_store.h"

TEST(Clipboard, TextIsCutAtCharacterBoundaries)
{
  ASSERT_TRUE(clipboard_set_text_utf8("h\xC3\xA9llo w\xC3\xB6rld"));
  struct Case
  {
    int size;
    const char *text;
  } cases[] = {{5, "h\xC3\xA9l"}, {3, "h"}, {4, "h\xC3\xA9"}, {1, ""}, {64, "h\xC3\xA9llo w\xC3\xB6rld"}};
  // Size 3 leaves two bytes beside the terminator: "h" fits, but half of the two-byte letter would
  // follow, so the result is "h".
  for (const Case &c : cases)
  {
    char buf[64];
    memset(buf, '#', sizeof(buf));
    ASSERT_TRUE(clipboard_get_text_utf8(buf, c.size));
    EXPECT_STREQ(buf, c.text) << c.size;
  }
  // A four-byte character that does not fit is left out, never cut.
  ASSERT_TRUE(clipboard_set_text_utf8("ab\xF0\x9F\x98\x80"));
  // The whole text needs 2 + 4 + 1 = 7 bytes, so 6 is the largest size that still drops the last
  // character.
  for (int size : {3, 4, 5, 6})
  {
    char buf[8];
    ASSERT_TRUE(clipboard_get_text_utf8(buf, size));
    EXPECT_STREQ(buf, "ab") << size;
  }
}

TEST(Clipboard, FailuresLeaveTheClipboardAlone)
{
  ASSERT_TRUE(clipboard_set_text_utf8("keep"));
  EXPECT_FALSE(clipboard_set_text_utf8(""));
  EXPECT_FALSE(clipboard_set_text_utf8(nullptr));
  char buf[16];
  EXPECT_FALSE(clipboard_get_text_utf8(nullptr, 16));
  EXPECT_FALSE(clipboard_get_text_utf8(buf, 0));
  ASSERT_TRUE(clipboard_get_text_utf8(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "keep");

  // While someone else holds the clipboard open, both calls fail.
  ASSERT_TRUE(clipboard_store_open());
  // The open attempt returns false without waiting, so join cannot hang.
  std::thread([&] {
    EXPECT_FALSE(clipboard_get_text_utf8(buf, sizeof(buf)));
    EXPECT_FALSE(clipboard_set_text_utf8("other"));
  }).join();
  clipboard_store_close();
  ASSERT_TRUE(clipboard_get_text_utf8(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "keep");
}

TEST(Clipboard, NoTextReadsAsEmpty)
{
  // Emptied through the store because clipboard_set_text_utf8 rejects an empty text.
  ASSERT_TRUE(clipboard_store_open());
  clipboard_store_empty();
  clipboard_store_close();
  char buf[8] = "xxxxxxx";
  ASSERT_TRUE(clipboard_get_text_utf8(buf, sizeof(buf)));
  EXPECT_STREQ(buf, "");
}
