/*
 * Translates between page elements and their index paths, and builds the markup those paths are
 * counted in. Writing a path climbs from the element to the root through view_index; reading one
 * descends from the root through view_child. The two must count alike, and view_markup must emit
 * the same root children, so all three rest on mirrored_top.
 */
#include "ui_view_path.h"

#include <limits.h>

namespace ui
{
namespace
{
bool mirrored_top(const Element *el) { return el->tag == "head" || el->tag == "body"; }

// The element's index as the view counts it; -1 when it is not mirrored.
int view_index(Engine &engine, Element *el)
{
  Element *parent = engine.parent(el);
  if (parent != engine.root())
    return el->indexInParent();
  if (!mirrored_top(el))
    return -1;
  int index = 0;
  for (int i = 0, n = engine.childCount(parent); i < n; i++)
  {
    Element *c = engine.child(parent, i);
    if (c == el)
      return index;
    index += mirrored_top(c);
  }
  return -1;
}

// The view's child of `parent` at `index`.
Element *view_child(Engine &engine, Element *parent, int index)
{
  if (parent != engine.root())
    return engine.child(parent, index);
  for (int i = 0, n = engine.childCount(parent); i < n; i++)
  {
    Element *c = engine.child(parent, i);
    // The decrement runs only for a mirrored child: with head, a hidden element and body, index 1
    // drops to 0 at head, skips the hidden one and matches body.
    if (mirrored_top(c) && index-- == 0)
      return c;
  }
  return nullptr;
}
} // namespace

std::string view_markup(Engine &engine)
{
  Element *root = engine.root();
  if (!root)
    return std::string();
  const std::string outer = engine.getShownHtml(root, true), inner = engine.getShownHtml(root, false);
  static const char CLOSE[] = "</html>";
  const size_t closeLength = sizeof(CLOSE) - 1;
  // Keeps just the root's opening tag, which relies on the outer form being that tag, the inner
  // form and CLOSE: 33 - 20 - 7 leaves the 6 characters of "<html>".
  std::string markup = outer.substr(0, outer.size() - inner.size() - closeLength);
  for (int i = 0, n = engine.childCount(root); i < n; i++)
    if (Element *c = engine.child(root, i); mirrored_top(c))
      markup += engine.getShownHtml(c, true);
  return markup + CLOSE;
}

std::string view_path_of(Engine &engine, Element *el)
{
  std::string p;
  for (; el && el != engine.root(); el = engine.parent(el))
  {
    const int index = view_index(engine, el);
    if (index < 0)
      return std::string();
    // The climb meets the deepest index first, so each further one goes in front.
    p.insert(0, p.empty() ? std::to_string(index) : std::to_string(index) + ",");
  }
  return "[" + p + "]";
}

// path: '[' ( index ( ',' index )* )? ']'   index: digit+ (fits an int)
Element *view_path_target(Engine &engine, const char *text, size_t length)
{
  const char *p = text, *end = text + length;
  if (!text || p == end || *p++ != '[')
    return nullptr;
  Element *el = engine.root();
  if (p != end && *p == ']')
    return p + 1 == end ? el : nullptr;
  while (el && p != end)
  {
    long index = 0;
    const char *digits = p;
    for (; p != end && *p >= '0' && *p <= '9'; p++)
    {
      index = index * 10 + (*p - '0');
      if (index > INT_MAX)
        return nullptr;
    }
    if (p == digits || p == end)
      return nullptr;
    // An index out of range gives null here, which ends the loop or is returned at the bracket.
    el = view_child(engine, el, int(index));
    if (*p == ']')
      return p + 1 == end ? el : nullptr;
    if (*p++ != ',')
      return nullptr;
  }
  return nullptr;
}
} // namespace ui
