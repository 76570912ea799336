// How the desktop view and the page engine name an element to each other:
// the JSON array of element-child indices from the root down ("[1,0,1]";
// "[]" is the root). The engine writes it into the patches it sends; the
// view's bridge script writes it into the input messages it sends back
// (ui_view_input.h).
//
// Of the root's children only the head and the body are mirrored, and the
// first index counts only them: HTML has no place for other children of
// <html> (the page handler's hidden focus element is one), which the view's
// parser would move into the body, shifting every path after them.
//
// A path comes from the web process, which renders page markup, so it is
// read as untrusted text: only a well-formed array of in-range indices names
// an element; anything else names none.
#pragma once

#include <ui_engine.h>

#include <stddef.h>
#include <string>

namespace ui
{
// The markup the view loads: the root with its head and body.
std::string view_markup(Engine &engine);
// Empty for an element the view does not mirror.
std::string view_path_of(Engine &engine, Element *el);
// The element the path names, or null (malformed, out of range, no page).
Element *view_path_target(Engine &engine, const char *text, size_t length);
} // namespace ui
