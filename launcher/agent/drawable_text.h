// Texts the desktop's fonts can draw: a sign that no installed font has
// shows as a box with its code in it, so a view picks the first of a few
// signs that every glyph of is there. Main thread (Pango's fonts).
#pragma once

#include <string>
#include <vector>

typedef struct _PangoContext PangoContext;

// The first of `texts` that the fonts of `context` draw whole; the last
// when none is.
std::string first_drawable_text(PangoContext *context, const std::vector<std::string> &texts);
