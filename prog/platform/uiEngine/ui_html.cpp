// gumbo builds its own tree; it is copied node by node into ours (with an
// explicit stack, so nesting depth costs heap, not call stack) and freed.
#include "ui_html.h"

#include <gumbo.h>

#include <algorithm>
#include <ctype.h>
#include <string.h>

namespace ui
{
namespace
{
// Known tags get gumbo's canonical name; the source text is read only for SVG's mixed-case names
// and for unknown tags, so "<Foo a=1>" in HTML becomes "foo". An unknown tag outside HTML keeps
// the case it was written in.
std::string tag_name(const GumboElement &e)
{
  // The original text is the whole tag, "<" and attributes included.
  GumboStringPiece name = e.original_tag;
  gumbo_tag_from_original_text(&name);
  if (e.tag != GUMBO_TAG_UNKNOWN)
  {
    // An element the parser implied has no source text, hence the check of name.data. The
    // normalized name is lower case, so foreignObject would lose its capital without this lookup.
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG && name.data)
      if (const char *svg = gumbo_normalize_svg_tagname(&name))
        return svg;
    return gumbo_normalized_tagname(e.tag);
  }
  std::string s(name.data ? name.data : "", name.length);
  // The lambda takes unsigned char because tolower is undefined for negative values, which UTF-8
  // bytes would be as plain char.
  if (e.tag_namespace == GUMBO_NAMESPACE_HTML)
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(tolower(c)); });
  return s;
}

Namespace node_namespace(GumboNamespaceEnum ns)
{
  return ns == GUMBO_NAMESPACE_SVG ? Namespace::Svg : ns == GUMBO_NAMESPACE_MATHML ? Namespace::MathMl : Namespace::Html;
}

// Copies one node without its children. Names, values and text become strings of our own, so the
// result stays valid after the gumbo tree is freed.
std::unique_ptr<Node> copy_one(const GumboNode &g)
{
  auto n = std::make_unique<Node>();
  switch (g.type)
  {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      n->type = NodeType::Element;
      n->ns = node_namespace(g.v.element.tag_namespace);
      n->tag = tag_name(g.v.element);
      for (unsigned i = 0; i < g.v.element.attributes.length; i++)
      {
        auto *a = static_cast<const GumboAttribute *>(g.v.element.attributes.data[i]);
        n->attrs.emplace_back(a->name, a->value);
      }
      break;
    case GUMBO_NODE_COMMENT:
      n->type = NodeType::Comment;
      n->text = g.v.text.text;
      break;
    // Plain text, whitespace and CDATA all become Text nodes.
    default:
      n->type = NodeType::Text;
      n->text = g.v.text.text;
      break;
  }
  return n;
}

// The node's data is a union, so this may be called only for a document, element or template.
// copy_children keeps to that by stacking elements alone.
const GumboVector &children_of(const GumboNode &g)
{
  return g.type == GUMBO_NODE_DOCUMENT ? g.v.document.children : g.v.element.children;
}

// Copies the children of `from` below `to`.
void copy_children(const GumboNode &from, Node &to)
{
  // Nodes are visited last in, first out, yet sibling order holds because all children of one node
  // are appended in a single pass.
  std::vector<std::pair<const GumboNode *, Node *>> stack{{&from, &to}};
  while (!stack.empty())
  {
    // The pair is copied out, not referenced, since the pop and later pushes would leave a
    // reference dangling.
    auto [g, n] = stack.back();
    stack.pop_back();
    const GumboVector &kids = children_of(*g);
    for (unsigned i = 0; i < kids.length; i++)
    {
      auto *gc = static_cast<const GumboNode *>(kids.data[i]);
      std::unique_ptr<Node> c = copy_one(*gc);
      c->parent = n;
      // The raw pointer is taken before the move below. It stays good because moving a unique_ptr
      // does not move the node it owns.
      if (c->isElement())
        stack.push_back({gc, c.get()});
      n->children.push_back(std::move(c));
    }
  }
}

// Elements that a later sibling closes, or that never have content: they do
// not deepen the tree however many are open in the text.
bool closes_implicitly(const std::string &tag)
{
  static const char *const TAGS[] = {"p", "li", "dt", "dd", "td", "th", "tr", "option", "optgroup", "rb", "rt", "rp",
    "thead", "tbody", "tfoot", "colgroup", "caption", "html", "head", "body", nullptr};
  for (const char *const *t = TAGS; *t; t++)
    if (tag == *t)
      return true;
  return is_void_tag(tag);
}

// The length of the text up to where the start tags not yet ended first
// exceed MAX_OPEN_ELEMENTS (all of it when they never do). An estimate from
// the tags alone: a text that closes its elements implicitly counts deeper
// than it is.
size_t nesting_cut(const char *bytes, size_t len)
{
  // Counts the elements still open. For "<div><p><b></b>" it goes 1, 1, 2, 1, as p is never
  // counted.
  int open = 0;
  std::string tag;
  for (size_t i = 0; i + 1 < len; i++)
  {
    if (bytes[i] != '<')
      continue;
    if (bytes[i + 1] == '!' && i + 3 < len && bytes[i + 2] == '-' && bytes[i + 3] == '-')
    {
      const char *end = static_cast<const char *>(memmem(bytes + i + 4, len - i - 4, "-->", 3));
      // Lands on the ">" of "-->", so the loop's increment continues just after the comment. Tags
      // inside comments are thus not counted, and an unterminated comment ends the scan.
      i = end ? size_t(end - bytes) + 2 : len;
      continue;
    }
    bool closing = bytes[i + 1] == '/';
    // Skips the "<", and the "/" too when there is one.
    size_t j = i + 1 + closing;
    tag.clear();
    while (j < len && isalnum((unsigned char)bytes[j]))
      tag += char(tolower((unsigned char)bytes[j++]));
    if (tag.empty())
      continue;
    // End tags of implicitly closed elements are ignored just as their start tags are; otherwise
    // "</p>" would cancel an open div. Stray end tags cannot take the count below zero. The start
    // tag that crosses the limit is itself cut off.
    if (closing)
      open = open > 0 && !closes_implicitly(tag) ? open - 1 : open;
    else if (!closes_implicitly(tag) && ++open > MAX_OPEN_ELEMENTS)
      return i;
  }
  return len;
}

// The caller must keep the bytes alive until the tree is copied, because gumbo's original tag text
// points into them, and must then pass the result to destroy. Null bytes parse as an empty text.
GumboOutput *parse(const char *bytes, size_t len, GumboTag context, GumboNamespaceEnum ns)
{
  len = bytes ? nesting_cut(bytes, len) : 0;
  GumboOptions opt = kGumboDefaultOptions;
  opt.max_errors = 0; // errors are not reported to anyone; do not collect them
  opt.fragment_context = context;
  opt.fragment_namespace = ns;
  return gumbo_parse_with_options(&opt, bytes ? bytes : "", bytes ? len : 0);
}

void destroy(GumboOutput *out)
{
  GumboOptions opt = kGumboDefaultOptions;
  gumbo_destroy_output(&opt, out);
}

// Text a<b & "c" becomes a&lt;b &amp; "c", while as an attribute value only the ampersand and the
// quotes are replaced.
void escape(std::string &out, const std::string &s, bool attribute)
{
  for (size_t i = 0; i < s.size(); i++)
  {
    char c = s[i];
    if (c == '&')
      out += "&amp;";
    else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0')
      out += "&nbsp;", i++;
    else if (attribute && c == '"')
      out += "&quot;";
    else if (!attribute && c == '<')
      out += "&lt;";
    else if (!attribute && c == '>')
      out += "&gt;";
    else
      out += c;
  }
}

// With a callback, the list it fills is written in place of the node's own attributes, so it has
// to include those that should stay.
void open_tag(std::string &out, const Node &n, ShownAttributes shown)
{
  out += '<';
  out += n.tag;
  Attributes computed;
  if (shown)
    shown(n, computed);
  for (const auto &a : shown ? computed : n.attrs)
  {
    out += ' ';
    out += a.first;
    out += "=\"";
    escape(out, a.second, true);
    out += '"';
  }
  out += '>';
  // A newline right after these start tags is dropped by the parser, so a
  // leading one of the content needs another in front.
  bool dropsNewline = n.ns == Namespace::Html && (n.tag == "pre" || n.tag == "textarea" || n.tag == "listing");
  // A pre holding "\nx" is written with two newlines; the parser drops the first and gives "\nx"
  // back.
  if (dropsNewline && !n.children.empty() && n.children[0]->type == NodeType::Text && !n.children[0]->text.empty() &&
      n.children[0]->text[0] == '\n')
    out += '\n';
}

bool no_end_tag(const Node &n) { return n.ns == Namespace::Html && is_void_tag(n.tag); }

// Whether text is escaped depends on its parent: inside raw text elements such as script, the
// parser does not decode entities, so escaping would change the content. Text without a parent is
// escaped.
void node_text(std::string &out, const Node &c)
{
  const Node *p = c.parent;
  if (c.type == NodeType::Comment)
    out.append("<!--").append(c.text).append("-->");
  else if (c.type == NodeType::Doctype)
    out.append("<!DOCTYPE ").append(c.tag).append(">");
  else if (p && p->ns == Namespace::Html && is_raw_text_tag(p->tag))
    out += c.text;
  else
    escape(out, c.text, false);
}

// Each stack entry holds a node and the index of its next child. The root's entry writes no tags,
// which is why an end tag is added only while the stack is not empty after the pop.
void serialize_children(std::string &out, const Node &root, ShownAttributes shown)
{
  std::vector<std::pair<const Node *, size_t>> stack{{&root, 0}};
  while (!stack.empty())
  {
    auto &[node, next] = stack.back();
    if (next >= node->children.size())
    {
      // Copied first, because node refers into the stack entry about to be removed.
      const Node *done = node;
      stack.pop_back();
      if (!stack.empty())
        out.append("</").append(done->tag).append(">");
      continue;
    }
    // The index must advance before the push below, which may reallocate the stack and invalidate
    // next. The child lives in the tree, so c is unaffected.
    const Node &c = *node->children[next++];
    if (!c.isElement())
      node_text(out, c);
    else
    {
      open_tag(out, c, shown);
      if (!no_end_tag(c))
        stack.push_back({&c, 0});
    }
  }
}

const char *namespace_prefix(Namespace ns) { return ns == Namespace::Svg ? "svg" : ns == Namespace::MathMl ? "math" : "html"; }
} // namespace

std::unique_ptr<Node> parse_html_document(const char *bytes, size_t len)
{
  if (len > MAX_PAGE_BYTES)
    return nullptr;
  // GUMBO_TAG_LAST as context means no fragment: gumbo parses a whole document.
  GumboOutput *out = parse(bytes, len, GUMBO_TAG_LAST, GUMBO_NAMESPACE_HTML);
  auto doc = std::make_unique<Node>();
  doc->type = NodeType::Document;
  const GumboDocument &d = out->document->v.document;
  // Gumbo keeps the doctype as a property of the document, not as a child, so its node is made
  // here and put first. Only the name is kept.
  if (d.has_doctype)
  {
    auto dt = std::make_unique<Node>();
    dt->type = NodeType::Doctype;
    dt->tag = d.name;
    dt->parent = doc.get();
    doc->children.push_back(std::move(dt));
  }
  copy_children(*out->document, *doc);
  destroy(out);
  return doc;
}

// Appends the parsed nodes to out, without a parent. When the text is too large, out is left
// untouched.
bool parse_html_fragment(const char *bytes, size_t len, const Node &context, std::vector<std::unique_ptr<Node>> &out)
{
  if (len > MAX_PAGE_BYTES)
    return false;
  // The context decides which tags are accepted: "<td>x</td>" keeps its cell within tr but loses
  // it within div. An html context would add head and body, and GUMBO_TAG_LAST would parse a
  // document, so both fall back to div.
  GumboTag tag = context.ns == Namespace::Html ? gumbo_tag_enum(context.tag.c_str()) : GUMBO_TAG_DIV;
  if (tag == GUMBO_TAG_UNKNOWN || tag == GUMBO_TAG_LAST || tag == GUMBO_TAG_HTML)
    tag = GUMBO_TAG_DIV;
  GumboOutput *g = parse(bytes, len, tag, GUMBO_NAMESPACE_HTML);
  // The fragment's nodes are the children of the context stand-in, which
  // gumbo makes the root element.
  Node holder;
  copy_children(*g->root, holder);
  destroy(g);
  for (auto &c : holder.children)
  {
    // The parent is the local holder, which is gone after the return.
    c->parent = nullptr;
    out.push_back(std::move(c));
  }
  holder.children.clear();
  return true;
}

std::string inner_html(const Node &n, ShownAttributes shown)
{
  std::string out;
  serialize_children(out, n, shown);
  return out;
}

std::string outer_html(const Node &n, ShownAttributes shown)
{
  std::string out;
  if (!n.isElement())
    node_text(out, n);
  else
  {
    open_tag(out, n, shown);
    if (!no_end_tag(n))
    {
      serialize_children(out, n, shown);
      out.append("</").append(n.tag).append(">");
    }
  }
  return out;
}

std::string dump_tree(const Node &document)
{
  std::string out = "#document\n";
  std::vector<std::pair<const Node *, int>> stack;
  // Children are pushed in reverse so that the first one is popped first and the output follows
  // document order.
  for (auto it = document.children.rbegin(); it != document.children.rend(); ++it)
    stack.push_back({it->get(), 1});
  std::string pendingText;
  int pendingDepth = 0;
  auto flush = [&] {
    // Real depths start at 1, so depth 0 means no text is waiting.
    if (pendingText.empty() && pendingDepth == 0)
      return;
    out.append("|").append(size_t(pendingDepth) * 2, ' ').append("\"").append(pendingText).append("\"\n");
    pendingText.clear();
    pendingDepth = 0;
  };
  while (!stack.empty())
  {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (n->type == NodeType::Text)
    {
      // Adjacent texts are one text node to html5lib.
      if (pendingDepth != depth)
        flush();
      // Texts met at one depth with no other node between them share a parent, since a different
      // parent would have been popped in between and flushed.
      pendingText += n->text;
      pendingDepth = depth;
      continue;
    }
    flush();
    std::string indent("|");
    indent.append(size_t(depth) * 2, ' ');
    if (n->type == NodeType::Comment)
      out.append(indent).append("<!-- ").append(n->text).append(" -->\n");
    else if (n->type == NodeType::Doctype)
      out.append(indent).append("<!DOCTYPE ").append(n->tag).append(">\n");
    else
    {
      out.append(indent).append("<").append(namespace_prefix(n->ns)).append(" ").append(n->tag).append(">\n");
      // Sorts a copy, leaving the node's own attribute order alone.
      auto attrs = n->attrs;
      std::sort(attrs.begin(), attrs.end());
      for (const auto &a : attrs)
        out.append(indent).append("  ").append(a.first).append("=\"").append(a.second).append("\"\n");
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
        stack.push_back({it->get(), depth + 1});
    }
  }
  // Text at the very end of the tree has no later node to flush it.
  flush();
  return out;
}
} // namespace ui
