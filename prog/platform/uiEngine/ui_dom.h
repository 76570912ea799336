// The headless page tree.
//
// A document owns its nodes: every node owns its children in order, and a
// detached element is kept by the document (its handle stays valid) until
// the next page load. Texts are UTF-8. Each element carries what the page
// engine's calls read and write: attributes in source order, the inline
// style (kept in the "style" attribute), the state bits, a set value, the box
// a test or the view gave it and the behaviours attached to it.
#pragma once

#include "ui_events.h"

#include <memory>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace ui
{
enum class NodeType : uint8_t
{
  Document, // the tree's top: the doctype, top-level comments, the root element
  Element,
  Text,
  Comment,
  Doctype,
};

// Namespaces of foreign content, as the HTML parser reports them.
enum class Namespace : uint8_t
{
  Html,
  Svg,
  MathMl,
};

struct Rect
{
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// A value as the page engine's value calls carry it.
enum ValueType : uint8_t
{
  T_UNDEFINED = 0,
  T_NULL = 1,
  T_BOOL = 2,
  T_INT = 3,
  T_FLOAT = 4,
  T_STRING = 5,
};

struct Value
{
  ValueType type = T_UNDEFINED;
  int32_t i = 0; // T_BOOL (0 or 1) and T_INT
  double f = 0;  // T_FLOAT
  std::string s; // T_STRING

  static Value ofInt(int32_t v) { return {T_INT, v, 0, {}}; }
  static Value ofBool(bool v) { return {T_BOOL, v ? 1 : 0, 0, {}}; }
  static Value ofFloat(double v) { return {T_FLOAT, 0, v, {}}; }
  static Value ofString(std::string v) { return {T_STRING, 0, 0, std::move(v)}; }
};

class EventHandler;

struct Node
{
  NodeType type = NodeType::Element;
  Namespace ns = Namespace::Html;
  std::string tag;  // elements: lower case for HTML; doctype: its name
  std::string text; // text and comment nodes
  std::vector<std::pair<std::string, std::string>> attrs;
  Node *parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  uint32_t state = 0;
  Value value; // T_UNDEFINED until set: reads derive it from the markup
  Rect box;    // root-relative content box
  // Behaviour names already asked of the host, and the handlers it gave.
  std::vector<std::string> behaviorNames;
  std::vector<EventHandler *> behaviors;

  Node() = default;
  Node(const Node &) = delete;
  Node &operator=(const Node &) = delete;
  // Deep trees are torn down without recursion.
  ~Node();

  bool isElement() const { return type == NodeType::Element; }
  const std::string *attr(const char *name) const;
  void setAttr(const std::string &name, const std::string &v);
  bool removeAttr(const std::string &name);
  int indexInParent() const;
  // Element children only, in order.
  int elementChildCount() const;
  Node *elementChild(int index) const;
  // The text content: every text node below, concatenated in order.
  std::string textContent() const;
  bool hasClass(const std::string &cls) const;
};

// Visits the element and every element below it in document order; the
// visitor returns false to stop. Iterative: page depth does not matter.
template <class F>
inline bool walk_elements(Node *from, F &&visit)
{
  std::vector<std::pair<Node *, size_t>> stack;
  if (!from->isElement() || !visit(from))
    return from->isElement();
  stack.push_back({from, 0});
  while (!stack.empty())
  {
    auto &[n, next] = stack.back();
    if (next >= n->children.size())
    {
      stack.pop_back();
      continue;
    }
    Node *c = n->children[next++].get();
    if (!c->isElement())
      continue;
    if (!visit(c))
      return false;
    stack.push_back({c, 0});
  }
  return true;
}

// The elements that carry the raw-text content model (no markup inside).
bool is_raw_text_tag(const std::string &tag);
// The elements without an end tag.
bool is_void_tag(const std::string &tag);
} // namespace ui
