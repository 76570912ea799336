// The round trip through UTF-16 is kept although the code page is UTF-8: it
// is what turns text that is not UTF-8 into UTF-8.
#include "binder.h"

#include <util/kvl_unicode.h>

#include <string>

const char *convert_acp_utf8(const char *text, String &out, int)
{
  out = String();
  if (!text)
    return out.c_str();
  std::u16string wide;
  utf8_to_wide_string(wide, text);
  if (!wide_to_utf8_string(out, wide.c_str(), ptrdiff_t(wide.size())))
    out = String();
  return out.c_str();
}
