// What the local status web server shows of the live page: a text dump of
// its tree, the boxes of its identified elements and the element at a point.
// They read the page engine, so they run on the main thread (the server's
// threads reach them through the window procedure).
#pragma once

#include <ui_engine.h>
#include <util/kvl_string.h>

#include <map>
#include <string>

// Boxes by element id, ordered byte-wise by id.
using PageElementBoxes = std::map<std::string, ui::Rect>;

// Appends the dump of the page from its root element: one line per start
// tag with its attributes, per non-blank text (trimmed) and per end tag,
// indented two spaces a level; comments are left out. Nothing is escaped.
void dump_page_tree(ui::Engine &engine, String &out);
// Every element with a non-empty id that is visible and has a box of some
// width and height, by its view-relative content box; of elements sharing an
// id the last in document order wins. Children are visited whatever their
// parent is.
void collect_element_boxes(ui::Engine &engine, PageElementBoxes &out);
// The id of the element at the window point; empty when none is there.
std::string element_id_at(ui::Engine &engine, int x, int y);
