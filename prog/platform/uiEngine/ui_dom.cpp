/*
 * Tears down, reads and edits the nodes of the page tree. Attribute access compares names without
 * case, and hasClass reads the class list through it. Element positions skip text and comment
 * nodes, so indexInParent and elementChild count alike. Teardown and text collection use an
 * explicit stack in place of recursion.
 */
#include "ui_dom.h"

#include <algorithm>
#include <string.h>
#include <strings.h>

namespace ui
{
Node::~Node()
{
  // Children are moved onto an explicit stack, so a deep page does not
  // recurse once per level.
  std::vector<std::unique_ptr<Node>> pending = std::move(children);
  while (!pending.empty())
  {
    std::unique_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    for (auto &c : n->children)
      pending.push_back(std::move(c));
    // By now the grandchildren belong to pending, so when n is destroyed at the end of this turn
    // its own destructor finds no children and does not nest.
    n->children.clear();
  }
}

// Attribute names of HTML are not case-sensitive.
const std::string *Node::attr(const char *name) const
{
  for (const auto &a : attrs)
    if (strcasecmp(a.first.c_str(), name) == 0)
      return &a.second;
  return nullptr;
}

void Node::setAttr(const std::string &name, const std::string &v)
{
  for (auto &a : attrs)
    if (strcasecmp(a.first.c_str(), name.c_str()) == 0)
    {
      // An existing attribute keeps its place and its first spelling; only the value changes.
      a.second = v;
      return;
    }
  attrs.emplace_back(name, v);
}

bool Node::removeAttr(const std::string &name)
{
  auto it = std::find_if(attrs.begin(), attrs.end(), [&](const auto &a) { return strcasecmp(a.first.c_str(), name.c_str()) == 0; });
  if (it == attrs.end())
    return false;
  attrs.erase(it);
  return true;
}

int Node::indexInParent() const
{
  if (!parent)
    return -1;
  int i = 0;
  for (const auto &c : parent->children)
  {
    if (c.get() == this)
      return i;
    // Only elements advance the count: in text, A, text, B the index of B is 1.
    i += c->isElement();
  }
  return -1;
}

int Node::elementChildCount() const
{
  int n = 0;
  for (const auto &c : children)
    n += c->isElement();
  return n;
}

Node *Node::elementChild(int index) const
{
  if (index < 0)
    return nullptr;
  // The index drops only on elements, because the && skips the decrement for other nodes; an index
  // past the last element ends in null.
  for (const auto &c : children)
    if (c->isElement() && index-- == 0)
      return c.get();
  return nullptr;
}

std::string Node::textContent() const
{
  if (!isElement())
    return type == NodeType::Text ? text : std::string();
  std::string out;
  std::vector<const Node *> stack{this};
  while (!stack.empty())
  {
    const Node *n = stack.back();
    stack.pop_back();
    if (n->type == NodeType::Text)
      out += n->text;
    // Children go on in reverse so that the first is popped first, which keeps the text in
    // document order.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      stack.push_back(it->get());
  }
  return out;
}

bool Node::hasClass(const std::string &cls) const
{
  const std::string *c = attr("class");
  if (!c || cls.empty())
    return false;
  const char *ws = " \t\n\f\r";
  size_t pos = 0;
  while ((pos = c->find_first_not_of(ws, pos)) != std::string::npos)
  {
    size_t end = c->find_first_of(ws, pos);
    size_t len = (end == std::string::npos ? c->size() : end) - pos;
    // Whole words are compared: with class "btn big", the word at 0 has length 3, so "bt" does not
    // match.
    if (len == cls.size() && c->compare(pos, len, cls) == 0)
      return true;
    pos += len;
  }
  return false;
}

static bool in_list(const std::string &tag, const char *const *list)
{
  for (; *list; list++)
    if (tag == *list)
      return true;
  return false;
}

bool is_raw_text_tag(const std::string &tag)
{
  static const char *const RAW[] = {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", nullptr};
  return in_list(tag, RAW);
}

bool is_void_tag(const std::string &tag)
{
  static const char *const VOID[] = {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
    "input", "keygen", "link", "meta", "param", "source", "track", "wbr", nullptr};
  return in_list(tag, VOID);
}
} // namespace ui
