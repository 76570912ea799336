/*
 * Writes the element tree as indented text, gathers the boxes of elements that have an id, and
 * looks up the id at a point. The dump walks the tree with its own stack of open elements and
 * sends each start tag through one helper. The functions share no state, and without a root
 * element the caller's output is left as it was passed in.
 */
#include "page_inspect.h"

#include <ov_text.h>

#include <vector>

namespace
{
// Room for the dump of a whole page, reserved up front.
constexpr size_t DUMP_RESERVE_BYTES = 0x100000;
constexpr size_t ID_RESERVE_BYTES = 64;

void dumpStartTag(ui::Engine &engine, ui::Element *el, int depth, String &out)
{
  // The width argument pads an empty string, so depth 3 gives six spaces.
  out.aprintf(0, "%*s<%s", depth * 2, "", el->tag.c_str());
  std::string name, value;
  for (int i = 0, n = engine.attributeCount(el); i < n; i++)
    if (engine.nthAttribute(el, i, name, value))
      out.aprintf(0, " %s=\"%s\"", name.c_str(), value.c_str());
  // An element without children closes itself here; the walk does not push it, so it gets no end
  // tag.
  out.append(el->children.empty() ? " />\n" : ">\n");
}
} // namespace

void dump_page_tree(ui::Engine &engine, String &out)
{
  ui::Element *root = engine.root();
  if (!root)
    return;
  String dump;
  dump.reserve(DUMP_RESERVE_BYTES);
  // Without recursion: a page may nest deeper than the stack allows.
  struct Level
  {
    ui::Element *el;
    size_t next;
  };
  std::vector<Level> stack;
  dumpStartTag(engine, root, 0, dump);
  if (!root->children.empty())
    stack.push_back({root, 0});
  while (!stack.empty())
  {
    const int depth = int(stack.size()) - 1;
    Level &top = stack.back();
    if (top.next == top.el->children.size())
    {
      dump.aprintf(0, "%*s</%s>\n", depth * 2, "", top.el->tag.c_str());
      stack.pop_back();
      continue;
    }
    // The index moves on before the push below, which may reallocate the stack and leave `top`
    // dangling.
    ui::Node *child = top.el->children[top.next++].get();
    if (child->isElement())
    {
      dumpStartTag(engine, child, depth + 1, dump);
      if (!child->children.empty())
        stack.push_back({child, 0});
    }
    else if (child->type == ui::NodeType::Text)
    {
      const std::string text = ov_trim(child->text);
      if (!text.empty())
        dump.aprintf(0, "%*s%s\n", depth * 2 + 2, "", text.c_str());
    }
  }
  out.append(dump.c_str(), dump.length());
}

void collect_element_boxes(ui::Engine &engine, PageElementBoxes &out)
{
  ui::Element *root = engine.root();
  if (!root)
    return;
  std::string id;
  id.reserve(ID_RESERVE_BYTES);
  ui::walk_elements(root, [&](ui::Element *el) {
    ui::Rect box;
    if (engine.getAttribute(el, "id", id) && !id.empty() && engine.isVisible(el) &&
        engine.location(el, ui::VIEW_RELATIVE | ui::CONTENT_BOX, box) && box.left != box.right && box.top != box.bottom)
      out[id] = box;
    return true;
  });
}

std::string element_id_at(ui::Engine &engine, int x, int y)
{
  std::string id;
  if (ui::Element *el = engine.elementAt(x, y))
    engine.getAttribute(el, "id", id);
  return id;
}
