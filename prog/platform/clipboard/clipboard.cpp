// The engine's UTF-8 clipboard functions over the clipboard store.
#include <osApiWrappers/kvl_clipboard.h>
#include <util/kvl_unicode.h>

#include "clipboard_store.h"

bool clipboard_get_text_utf8(char *buf, int size)
{
  if (!buf || size < 1 || !clipboard_store_open())
    return false;
  buf[0] = 0;
  if (clipboard_store_has_text())
  {
    // Never ends inside a character: a surrogate pair or UTF-8 sequence that
    // does not fit is left out whole.
    const std::u16string &text = clipboard_store_text();
    wide_to_utf8_buf(buf, size_t(size), text.c_str(), ptrdiff_t(text.size()));
  }
  clipboard_store_close();
  return true;
}

bool clipboard_set_text_utf8(const char *text)
{
  if (!text || !text[0] || !clipboard_store_open())
    return false;
  std::u16string wide;
  utf8_to_wide_string(wide, text);
  clipboard_store_empty();
  clipboard_store_set(wide);
  clipboard_store_close();
  return true;
}
