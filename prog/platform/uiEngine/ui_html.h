// HTML text to page tree (the HTML5 parsing algorithm, through gumbo) and
// back (the HTML5 serialization of inner and outer markup).
#pragma once

#include "ui_dom.h"

#include <stddef.h>

namespace ui
{
// A page larger than this is refused: every load keeps the text and a tree
// several times its size in memory.
constexpr size_t MAX_PAGE_BYTES = 64u << 20;

// The HTML parser's scope checks scan every open element, so its time grows
// with the square of the nesting depth. A page that opens more elements
// than this without closing them is cut where it does.
constexpr int MAX_OPEN_ELEMENTS = 2048;

// The whole document (a Document node); null only when the text is too large.
std::unique_ptr<Node> parse_html_document(const char *bytes, size_t len);
// Markup parsed as the content of an element with the context's tag; the
// nodes come back without a parent. False when the text is too large.
bool parse_html_fragment(const char *bytes, size_t len, const Node &context, std::vector<std::unique_ptr<Node>> &out);

using Attributes = std::vector<std::pair<std::string, std::string>>;
// Writes the attributes an element is serialized with, in place of its own.
using ShownAttributes = void (*)(const Node &n, Attributes &out);

std::string inner_html(const Node &n, ShownAttributes shown = nullptr);
std::string outer_html(const Node &n, ShownAttributes shown = nullptr);
// The tree as html5lib's test serializer writes it ("| <html>" lines), for
// comparing parses.
std::string dump_tree(const Node &document);
} // namespace ui
