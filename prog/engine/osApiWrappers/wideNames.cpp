// Buffer conversions between UTF-8 and UTF-16 on top of the engine's strict
// converters. A text that does not fit is a failure, never a shortened name.
#include <osApiWrappers/kvl_wideNames.h>
#include <util/kvl_fatal.h>
#include <util/kvl_string.h>
#include <util/kvl_unicode.h>

#include <string.h>

namespace
{
// Returns the number of units without the terminator, or -1 with an empty string stored if the
// text does not fit. wcs_len must be positive, which the callers check.
int store_wide(const std::u16string &w, char16_t *wcs, int wcs_len)
{
  // One unit is kept for the terminator: with wcs_len 8, seven units fit and eight fail.
  if (w.size() >= size_t(wcs_len))
  {
    wcs[0] = 0;
    wcs[wcs_len - 1] = 0;
    return -1;
  }
  memcpy(wcs, w.data(), w.size() * sizeof(char16_t));
  wcs[w.size()] = 0;
  wcs[wcs_len - 1] = 0;
  return int(w.size());
}
} // namespace

char16_t *utf8_to_wcs(const char *utf8, char16_t *wcs, int wcs_len)
{
  KVL_ASSERT_RETURN(wcs_len > 0, nullptr);
  std::u16string w;
  utf8_to_wide_string(w, utf8 ? utf8 : "");
  return store_wide(w, wcs, wcs_len) < 0 ? nullptr : wcs;
}

// Returns the units written. Empty input and a text that does not fit both give 0 and an empty
// string.
int utf8_to_wcs_ex(const char *utf8, int utf8_bytes, char16_t *wcs, int wcs_len)
{
  KVL_ASSERT_RETURN(wcs_len > 0, 0);
  if (utf8_bytes <= 0 || !utf8)
  {
    wcs[0] = 0;
    return 0;
  }
  std::u16string w;
  utf8_to_wide_string(w, utf8, utf8_bytes);
  int n = store_wide(w, wcs, wcs_len);
  return n < 0 ? 0 : n;
}

char *wcs_to_utf8(const char16_t *wcs, char *utf8, int utf8_len)
{
  KVL_ASSERT_RETURN(utf8_len > 0, nullptr);
  String s;
  // A failed conversion and a text without room for its terminator end the same way: an empty
  // string and a null result.
  if (!wide_to_utf8_string(s, wcs ? wcs : u"") || s.length() >= size_t(utf8_len))
  {
    utf8[0] = 0;
    utf8[utf8_len - 1] = 0;
    return nullptr;
  }
  memcpy(utf8, s.c_str(), s.length() + 1);
  utf8[utf8_len - 1] = 0;
  return utf8;
}

// Counts the bytes that begin a character and skips continuation bytes, 0x80 to 0xBF: C3 A9 counts
// as one. Null gives 0.
int utf8_strlen(const char *text)
{
  int n = 0;
  if (text)
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
      n += (*p < 0x80 || *p >= 0xC0);
  return n;
}
