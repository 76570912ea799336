/*
 * Lays out the candidates with Pango in turn and returns the first without unknown glyphs, else
 * the last one, or an empty string for an empty list.
 */
#include "drawable_text.h"

#include <pango/pango.h>

std::string first_drawable_text(PangoContext *context, const std::vector<std::string> &texts)
{
  for (const std::string &text : texts)
  {
    PangoLayout *layout = pango_layout_new(context);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    const bool whole = pango_layout_get_unknown_glyphs_count(layout) == 0;
    g_object_unref(layout);
    if (whole)
      return text;
  }
  return texts.empty() ? std::string() : texts.back();
}
