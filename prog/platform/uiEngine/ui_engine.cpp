/*
 * Runs a page without drawing it: builds the tree from markup, answers queries and edits, and
 * passes mouse, focus, timer and behaviour events to handlers. New elements go through adopt,
 * which sets their first state bits and has attachBehaviors ask the host for handlers; sheets
 * arriving through dataReady add rules and repeat the attaching. Events climb through the
 * ancestors in bubble, then reach the window handlers. Before nodes are destroyed, forget drops
 * the focus, handlers and timers tied to them and raises destroyGeneration, which tells running
 * loops that their pointers may be stale.
 */
#include "ui_engine.h"

#include "ui_html.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace ui
{
namespace
{
bool ieq(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

Node *find_root(const Node &doc)
{
  for (const auto &c : doc.children)
    if (c->isElement())
      return c.get();
  return nullptr;
}

// Reads a whole number of pixels, bare or with "px": "300px" and "300" give 300. Anything else
// gives 0, which callers take as no size: "50%" and "12.5px" leave an unread tail, and zero,
// negative numbers and 100000 upwards are out of range.
int px_of(const std::string &v)
{
  char *end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  return end != v.c_str() && n > 0 && n < 100000 && (!*end || strcmp(end, "px") == 0) ? int(n) : 0;
}

ControlType control_type_of(const Node *el)
{
  if (!el || !el->isElement() || el->ns != Namespace::Html)
    return CTL_NO;
  // The type is lower-cased before the comparisons, so "CheckBox" counts as "checkbox". A type not
  // in the table, or none at all, makes an input a CTL_EDIT.
  const std::string *t = el->attr("type");
  std::string type = t ? *t : "";
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(tolower(c)); });
  if (el->tag == "input")
  {
    static const struct
    {
      const char *type;
      ControlType ctl;
    } INPUTS[] = {{"checkbox", CTL_CHECKBOX}, {"radio", CTL_RADIO}, {"password", CTL_PASSWORD}, {"number", CTL_NUMERIC},
      {"button", CTL_BUTTON}, {"submit", CTL_BUTTON}, {"reset", CTL_BUTTON}};
    for (const auto &i : INPUTS)
      if (type == i.type)
        return i.ctl;
    return CTL_EDIT;
  }
  // A button element may act as a checkbox or radio through its type, and then Driver toggles it
  // instead of reporting BUTTON_CLICK.
  if (el->tag == "button")
    return type == "checkbox" ? CTL_CHECKBOX : type == "radio" ? CTL_RADIO : CTL_BUTTON;
  if (el->tag == "select")
    return el->attr("multiple") ? CTL_SELECT_MULTIPLE : CTL_SELECT_SINGLE;
  if (el->tag == "textarea")
    return CTL_TEXTAREA;
  if (el->tag == "progress")
    return CTL_PROGRESS;
  return CTL_NO;
}

std::string value_text(const Value &v)
{
  switch (v.type)
  {
    case T_BOOL:
    case T_INT: return std::to_string(v.i);
    case T_FLOAT:
    {
      char buf[32];
      snprintf(buf, sizeof(buf), "%g", v.f);
      return buf;
    }
    case T_STRING: return v.s;
    default: return std::string();
  }
}

// The state-borne attributes of an HTML element come from its state, not
// from its markup: a script's uncheck must clear a "checked" the page had.
void state_attributes(const Node &n, Attributes &out)
{
  const bool html = n.ns == Namespace::Html;
  const ControlType ctl = control_type_of(&n);
  // The value is written from the node only once one has been set; until then the "value"
  // attribute of the markup is copied like the others.
  const bool shownValue = html && n.value.type != T_UNDEFINED &&
                          (ctl == CTL_EDIT || ctl == CTL_PASSWORD || ctl == CTL_NUMERIC || ctl == CTL_PROGRESS);
  const char *checkedName = n.tag == "option" ? "selected" : n.tag == "input" ? "checked" : nullptr;
  for (const auto &a : n.attrs)
  {
    const bool stateBorne =
      html && (a.first == "disabled" || (checkedName && a.first == checkedName) || (shownValue && a.first == "value"));
    // Attributes that the state does not govern keep their order; the governed ones are left out
    // here and added at the end when they hold.
    if (!stateBorne)
      out.push_back(a);
  }
  if (!html)
    return;
  if (checkedName && (n.state & STATE_CHECKED))
    out.emplace_back(checkedName, "");
  if (n.state & STATE_DISABLED)
    out.emplace_back("disabled", "");
  if (shownValue)
    out.emplace_back("value", value_text(n.value));
}

// A node counts as inside itself, and with a null ancestor the answer is false.
bool is_inside(const Node *n, const Node *ancestor)
{
  for (; n; n = n->parent)
    if (n == ancestor)
      return true;
  return false;
}
} // namespace

Engine::Engine() = default;

Engine::~Engine() { clearPage(); }

void Engine::clearPage()
{
  // Handlers are told of the detaching while the nodes still exist, so forget has to run before
  // the two containers are emptied. Window handlers and the clock are not touched here and carry
  // over to the next page.
  if (document)
    forget(document.get());
  for (auto &d : detachedNodes)
    forget(d.get());
  detachedNodes.clear();
  document.reset();
  behaviorRules.clear();
  pendingSheets.clear();
  resources.clear();
  timers.clear();
  focus = nullptr;
}

bool Engine::loadHtml(const char *bytes, size_t len)
{
  // Parsing comes first, so markup that fails leaves the old page as it was.
  std::unique_ptr<Node> doc = parse_html_document(bytes, len);
  if (!doc)
    return false;
  clearPage();
  restructured();
  document = std::move(doc);
  std::vector<std::string> urls;
  // The rules in style elements are gathered over the whole page before adopt below, because
  // attachBehaviors matches against the complete list and does nothing while it is empty.
  walk_elements(root(), [&](Node *e) {
    const std::string *href = e->attr("href");
    const std::string *rel = e->attr("rel");
    if (e->tag == "style")
    {
      std::string css = e->textContent();
      auto rules = parse_behavior_rules(css.data(), css.size());
      std::move(rules.begin(), rules.end(), std::back_inserter(behaviorRules));
    }
    else if (e->tag == "link" && href && !href->empty() && rel && ieq(*rel, "stylesheet"))
    {
      // A sheet is entered both as pending and as a URL to request; an image only as a URL. That
      // is how dataReady tells that the bytes it gets are CSS.
      pendingSheets.push_back(*href);
      urls.push_back(*href);
    }
    else if (const std::string *src = e->attr("src"); src && !src->empty() && e->tag == "img")
      urls.push_back(*src);
    return true;
  });
  adopt(root());
  changed(nullptr);
  // Requests wait until the page is in place, so a host that calls dataReady from within
  // onLoadData finds a tree to attach to. The test is repeated for each URL because the callback
  // runs outside code.
  for (const std::string &url : urls)
    if (host && document)
      host->onLoadData(*this, url.c_str());
  return true;
}

// Keeps the bytes under their URL and, if a sheet was waiting for that URL, takes its rules as
// well. Null bytes are stored as an empty resource.
void Engine::dataReady(const char *url, const char *bytes, size_t len)
{
  if (!url)
    return;
  std::string key(url);
  resources[key].assign(bytes ? bytes : "", bytes ? len : 0);
  auto it = std::find(pendingSheets.begin(), pendingSheets.end(), key);
  if (it == pendingSheets.end())
    return;
  // One entry goes per answer, so a URL linked twice stays pending until its second answer. Rules
  // join the list in the order the sheets arrive, not the order of the links.
  pendingSheets.erase(it);
  auto rules = parse_behavior_rules(bytes ? bytes : "", bytes ? len : 0);
  std::move(rules.begin(), rules.end(), std::back_inserter(behaviorRules));
  // The whole page is matched again; behaviorNames keeps an element from being given the same
  // behaviour twice.
  if (root())
    attachBehaviors(root());
}

const std::string *Engine::resource(const std::string &url) const
{
  auto it = resources.find(url);
  return it == resources.end() ? nullptr : &it->second;
}

intptr_t Engine::procND(uint32_t, uintptr_t, intptr_t, bool &handled)
{
  handled = false;
  return 0;
}

// Takes the first usable inline width, looking at the root element and then at body, and falls
// back to the width of the root's box, or to 800 when that box is empty.
int Engine::minWidth()
{
  Element *r = root();
  if (!r)
    return 0;
  std::vector<Element *> body;
  select(r, "body", body);
  for (Element *e : {r, body.empty() ? nullptr : body[0]})
  {
    std::string w;
    if (e && getStyle(e, "width", w) && px_of(w))
      return px_of(w);
  }
  return r->box.right > r->box.left ? r->box.right - r->box.left : 800;
}

// Works like minWidth on the inline height, with 600 as the last resort; the argument has no
// influence on the result.
int Engine::minHeight(int)
{
  Element *r = root();
  if (!r)
    return 0;
  std::vector<Element *> body;
  select(r, "body", body);
  for (Element *e : {r, body.empty() ? nullptr : body[0]})
  {
    std::string h;
    if (e && getStyle(e, "height", h) && px_of(h))
      return px_of(h);
  }
  return r->box.bottom > r->box.top ? r->box.bottom - r->box.top : 600;
}

Element *Engine::root() const { return document ? find_root(*document) : nullptr; }

// Returns false only for a null or invalid selector; a valid one that matches nothing returns true
// and adds nothing. Matches are appended, so out is not cleared first.
bool Engine::select(Element *from, const char *css, std::vector<Element *> &out) const
{
  Selector s;
  if (!css || !s.parse(css, strlen(css)))
    return false;
  Element *start = from ? from : root();
  std::string id;
  // A bare id searched from the root is answered from an index instead of a walk. The index covers
  // the whole page, so a search from any other element must not use it.
  if (start && start == root() && s.isIdOnly(id))
  {
    if (!idIndexValid)
    {
      idIndex.clear();
      walk_elements(start, [&](Node *e) {
        if (const std::string *i = e->attr("id"))
          idIndex[*i].push_back(e);
        return true;
      });
      idIndexValid = true;
    }
    auto it = idIndex.find(id);
    if (it != idIndex.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
    return true;
  }
  if (start)
    s.selectAll(start, out);
  return true;
}

bool Engine::getAttribute(Element *el, const char *name, std::string &out) const
{
  const std::string *v = el && name ? el->attr(name) : nullptr;
  // When the attribute is absent, out keeps what the caller had in it.
  if (v)
    out = *v;
  return v != nullptr;
}

void Engine::setAttribute(Element *el, const char *name, const char *value)
{
  if (!el || !name || !*name)
    return;
  std::string key(name);
  // Foreign elements keep the case of their names, since SVG has names such as viewBox.
  if (el->ns == Namespace::Html)
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(tolower(c)); });
  // The id index is keyed by the value being changed here, so an id edit is announced in the same
  // way as a move in the tree.
  if (strcasecmp(name, "id") == 0)
    restructured();
  if (value)
    el->setAttr(key, value);
  else
    el->removeAttr(name);
  changed(el);
}

bool Engine::nthAttribute(Element *el, int n, std::string &name, std::string &value) const
{
  if (!el || n < 0 || n >= int(el->attrs.size()))
    return false;
  name = el->attrs[size_t(n)].first;
  value = el->attrs[size_t(n)].second;
  return true;
}

bool Engine::getStyle(Element *el, const char *name, std::string &out) const
{
  const std::string *s = el && name ? el->attr("style") : nullptr;
  if (!s)
    return false;
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(tolower(c)); });
  // The parser has already merged repeated names, so the one match found holds the last value
  // written: "width: 1px; width: 2px" gives 2px.
  for (const auto &[k, v] : parse_declarations(s->data(), s->size()))
    if (k == key)
    {
      out = v;
      return true;
    }
  return false;
}

void Engine::setStyle(Element *el, const char *name, const char *value)
{
  if (!el || !name || !*name)
    return;
  const std::string *s = el->attr("style");
  Declarations d = s ? parse_declarations(s->data(), s->size()) : Declarations();
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(tolower(c)); });
  auto it = std::find_if(d.begin(), d.end(), [&](const auto &p) { return p.first == key; });
  // Null and the empty string both mean removal. A value of one space gets past this test, but it
  // is trimmed to nothing in the second parse and the declaration is dropped there.
  bool remove = !value || !*value;
  if (it != d.end())
  {
    if (remove)
      d.erase(it);
    else
      it->second = value;
  }
  else if (!remove)
    d.emplace_back(key, value);
  // The new value goes through the same parse a page's own style does.
  std::string text = serialize_declarations(d);
  d = parse_declarations(text.data(), text.size());
  // An element whose last declaration is gone loses the attribute instead of keeping an empty one.
  if (d.empty())
    el->removeAttr("style");
  else
    el->setAttr("style", serialize_declarations(d));
  changed(el);
}

void Engine::setText(Element *el, const std::string &text)
{
  if (!el)
    return;
  for (auto &c : el->children)
  {
    if (c->isElement())
      restructured();
    // Forgetting comes before the clear below, which frees the children.
    forget(c.get());
  }
  el->children.clear();
  if (!text.empty())
  {
    auto t = std::make_unique<Node>();
    t->type = NodeType::Text;
    t->text = text;
    t->parent = el;
    el->children.push_back(std::move(t));
  }
  changed(el);
}

// Writes the attributes as they stand in the tree; getShownHtml writes the checked, disabled and
// value attributes from the current state instead.
std::string Engine::getHtml(Element *el, bool outer) const
{
  if (!el)
    return std::string();
  return outer ? outer_html(*el) : inner_html(*el);
}

std::string Engine::getShownHtml(Element *el, bool outer) const
{
  if (!el)
    return std::string();
  return outer ? outer_html(*el, state_attributes) : inner_html(*el, state_attributes);
}

bool Engine::setHtml(Element *el, const char *bytes, size_t len, int where)
{
  if (!el || where < SIH_REPLACE_CONTENT || where > SOH_INSERT_AFTER)
    return false;
  // This relies on the order of the constants: those from SOH_REPLACE on act beside or in place of
  // el, the ones below act on its children.
  bool outer = where >= SOH_REPLACE;
  Node *container = outer ? el->parent : el;
  // The outer forms need an element as parent, so they fail on the root element, whose parent is
  // the document, and on a detached one, which has none.
  if (!container || !container->isElement())
    return false;
  std::vector<std::unique_ptr<Node>> nodes;
  // The container is the parsing context, and the tree is not touched until the parse has
  // succeeded.
  if (!parse_html_fragment(bytes, len, *container, nodes))
    return false;
  restructured();
  std::vector<Node *> added;
  for (auto &n : nodes)
  {
    n->parent = container;
    // Plain pointers are noted now because the insert below empties the owning ones; the nodes
    // themselves do not move in memory.
    added.push_back(n.get());
  }
  auto &kids = container->children;
  // The end is the default, so an inner position that is neither replace nor start appends.
  auto at = kids.end();
  if (where == SIH_REPLACE_CONTENT)
  {
    for (auto &c : kids)
      forget(c.get());
    kids.clear();
    at = kids.end();
  }
  else if (where == SIH_INSERT_AT_START)
    at = kids.begin();
  else if (outer)
  {
    at = std::find_if(kids.begin(), kids.end(), [&](const auto &c) { return c.get() == el; });
    if (at == kids.end())
      return false;
    if (where == SOH_INSERT_AFTER)
      ++at;
    else if (where == SOH_REPLACE)
    {
      // This has to precede the erase, which destroys el. The erase returns the place where the
      // new nodes go.
      forget(el);
      at = kids.erase(at);
    }
  }
  kids.insert(at, std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  // Adopting waits until the nodes are in the tree, so selectors that look at ancestors can match
  // and handlers see their element in its place.
  for (Node *n : added)
    if (n->isElement())
      adopt(n);
  changed(container);
  return true;
}

// The new element belongs to the detached list and gets no behaviours until insertElement adopts
// it. Its address stays the same as the list grows, because the list holds owning pointers.
Element *Engine::createElement(const char *tag, const char *text)
{
  auto n = std::make_unique<Node>();
  n->tag = tag ? tag : "div";
  std::transform(n->tag.begin(), n->tag.end(), n->tag.begin(), [](unsigned char c) { return char(tolower(c)); });
  if (text && *text)
  {
    auto t = std::make_unique<Node>();
    t->type = NodeType::Text;
    t->text = text;
    t->parent = n.get();
    n->children.push_back(std::move(t));
  }
  detachedNodes.push_back(std::move(n));
  return detachedNodes.back().get();
}

bool Engine::insertElement(Element *el, Element *parent, int index)
{
  // Refuses to put an element inside itself, which would make a cycle, and refuses a parent that
  // is the top of a detached tree.
  if (!el || !parent || is_inside(parent, el) || (!is_inside(parent, document.get()) && !parent->parent))
    return false;
  std::unique_ptr<Node> owned;
  // The element leaves its old place before the index is counted. With children A, B, C, moving A
  // to index 1 counts among B, C and gives B, A, C.
  if (el->parent)
  {
    auto &from = el->parent->children;
    auto it = std::find_if(from.begin(), from.end(), [&](const auto &c) { return c.get() == el; });
    owned = std::move(*it);
    from.erase(it);
  }
  else
  {
    auto it = std::find_if(detachedNodes.begin(), detachedNodes.end(), [&](const auto &c) { return c.get() == el; });
    if (it == detachedNodes.end())
      return false;
    owned = std::move(*it);
    detachedNodes.erase(it);
  }
  auto &kids = parent->children;
  auto at = kids.end();
  int seen = 0;
  // The index counts elements only; a negative one, or one past the last element, leaves the place
  // at the end.
  for (auto it = kids.begin(); it != kids.end(); ++it)
    if ((*it)->isElement() && seen++ == index)
    {
      at = it;
      break;
    }
  owned->parent = parent;
  kids.insert(at, std::move(owned));
  restructured();
  // An element that was moved keeps its handlers, and only behaviours it has not yet been asked
  // about are looked up.
  adopt(el);
  changed(parent);
  return true;
}

// Takes the element out of the page but keeps it alive in the detached list. Since forget is not
// called, its handlers and timers stay. The root element cannot be detached.
bool Engine::detachElement(Element *el)
{
  if (!el || !el->parent || el->parent->type == NodeType::Document)
    return false;
  Node *p = el->parent;
  auto &from = p->children;
  auto it = std::find_if(from.begin(), from.end(), [&](const auto &c) { return c.get() == el; });
  if (focus && is_inside(focus, el))
    focus = nullptr;
  detachedNodes.push_back(std::move(*it));
  from.erase(it);
  el->parent = nullptr;
  restructured();
  changed(p);
  return true;
}

// Changes state bits directly and sends no focus events, unlike moveFocus. A bit present in both
// masks ends up cleared, because clear is applied last.
void Engine::setState(Element *el, uint32_t set, uint32_t clear)
{
  if (!el)
    return;
  // Only one element holds the focus, so the previous holder loses its bit before the pointer
  // moves on.
  if ((set & STATE_FOCUS) && focus != el)
  {
    if (focus)
      focus->state &= ~STATE_FOCUS;
    focus = el;
  }
  if ((clear & STATE_FOCUS) && focus == el)
    focus = nullptr;
  el->state = (el->state | set) & ~clear;
  changed(el);
}

ControlType Engine::controlType(Element *el) const { return control_type_of(el); }

Value Engine::getValue(Element *el) const
{
  if (!el)
    return Value();
  // A value that was set explicitly wins over anything derived from the state or the markup.
  if (el->value.type != T_UNDEFINED)
    return el->value;
  const std::string *v = el->attr("value");
  switch (controlType(el))
  {
    case CTL_CHECKBOX:
    case CTL_RADIO: return Value::ofBool(el->state & STATE_CHECKED);
    case CTL_EDIT:
    case CTL_PASSWORD: return Value::ofString(v ? *v : "");
    case CTL_TEXTAREA: return Value::ofString(el->textContent());
    case CTL_NUMERIC:
    // Only the leading whole number is read, so "12.5" gives 12; a missing or empty attribute
    // gives an undefined value.
    case CTL_PROGRESS: return v && !v->empty() ? Value::ofInt(int32_t(strtol(v->c_str(), nullptr, 10))) : Value();
    case CTL_SELECT_SINGLE:
    case CTL_SELECT_MULTIPLE:
    {
      std::vector<Element *> options;
      select(el, "option", options);
      // With no option checked, the first one counts as chosen; otherwise the first checked one
      // does. A select without options has an undefined value.
      Element *chosen = options.empty() ? nullptr : options[0];
      for (Element *o : options)
        if (o->state & STATE_CHECKED)
        {
          chosen = o;
          break;
        }
      if (!chosen)
        return Value();
      const std::string *ov = chosen->attr("value");
      return Value::ofString(ov ? *ov : chosen->textContent());
    }
    default: return Value::ofString(el->textContent());
  }
}

void Engine::setValue(Element *el, const Value &v)
{
  if (!el)
    return;
  ControlType t = controlType(el);
  if ((t == CTL_CHECKBOX || t == CTL_RADIO) && v.type == T_BOOL)
  {
    // The stored value is cleared so that getValue goes back to the checked bit, and a later
    // toggle is not hidden by an old value.
    el->value = Value();
    setState(el, v.i ? STATE_CHECKED : 0, v.i ? 0 : STATE_CHECKED);
    return;
  }
  el->value = v;
  changed(el);
}

// Reads inline styles only, on the element and each ancestor: one hidden ancestor is enough to
// hide everything below it.
bool Engine::isVisible(Element *el) const
{
  for (Element *e = el; e; e = parent(e))
  {
    std::string v;
    if (getStyle(e, "visibility", v) && (ieq(v, "hidden") || ieq(v, "collapse")))
      return false;
    if (getStyle(e, "display", v) && ieq(v, "none"))
      return false;
  }
  return el != nullptr;
}

bool Engine::location(Element *el, int, Rect &out) const
{
  if (!el)
    return false;
  // Nothing scrolls in the headless view: root- and view-relative boxes agree.
  out = el->box;
  return true;
}

Element *Engine::elementAt(int x, int y) const
{
  Element *hit = nullptr;
  if (root())
    walk_elements(root(), [&](Node *e) {
      if (e->box.contains(x, y) && isVisible(e))
        hit = e;
      return true;
    });
  return hit;
}

void Engine::setTimer(Element *el, uint32_t ms, uintptr_t id)
{
  // An element has at most one timer per id. Setting it again restarts it under a new serial, and
  // a period of 0 only stops it.
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer &t) { return t.el == el && t.id == id; }),
    timers.end());
  if (el && ms)
    timers.push_back({el, id, ms, clockMs + ms, ++timerSerial});
}

void Engine::advanceClock(uint64_t ms)
{
  uint64_t target = clockMs + ms;
  for (;;)
  {
    // The earliest timer goes first, and those due together run in the order they were set.
    auto next = std::min_element(timers.begin(), timers.end(),
      [](const Timer &a, const Timer &b) { return a.due != b.due ? a.due < b.due : a.serial < b.serial; });
    if (next == timers.end() || next->due > target)
      break;
    // A copy is used from here on, because a handler may set or stop timers and so move the list's
    // entries.
    Timer t = *next;
    // The clock stands at the due time while handlers run, so a timer set by one counts from that
    // moment and can still fire within this same advance.
    clockMs = t.due;
    TimerParams p{t.id};
    uint64_t gen = destroyGeneration;
    bool keep = false;
    // The handler list is copied because a handler may change it. A new destroyGeneration means
    // nodes were destroyed, perhaps this element, so the remaining handlers are not called.
    for (EventHandler *h : std::vector<EventHandler *>(t.el->behaviors))
    {
      if (h->subscription(t.el) & HANDLE_TIMER)
        keep = h->handleTimer(t.el, p) || keep;
      if (gen != destroyGeneration)
        break;
    }
    // Looked up by serial, not by element and id, so a timer that its handler set anew is not
    // taken for the old one.
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer &x) { return x.serial == t.serial; });
    if (it == timers.end())
      continue; // stopped or replaced by the handler
    if (keep)
      it->due += it->period;
    else
      timers.erase(it);
  }
  clockMs = target;
}

void Engine::attachEventHandler(EventHandler *h, uint32_t groups)
{
  // The handler's own subscription joins the groups it is attached with.
  groups |= h->subscription(nullptr);
  // Attaching a handler again replaces its groups, so it is still called just once per event.
  for (auto &w : windowHandlers)
    if (w.h == h)
    {
      w.groups = groups;
      return;
    }
  windowHandlers.push_back({h, groups});
}

void Engine::detachEventHandler(EventHandler *h)
{
  windowHandlers.erase(std::remove_if(windowHandlers.begin(), windowHandlers.end(),
                         [&](const WindowHandler &w) { return w.h == h; }),
    windowHandlers.end());
}

// Offers an event to the handlers of from, then to those of each ancestor, then to the window
// handlers, until one call returns true. Both lists are copied, since handlers may change them,
// and a raised destroyGeneration ends the trip with false.
template <class F>
bool Engine::bubble(Element *from, uint32_t group, F &&call)
{
  uint64_t gen = destroyGeneration;
  for (Element *e = from; e; e = parent(e))
    for (EventHandler *h : std::vector<EventHandler *>(e->behaviors))
    {
      if ((h->subscription(e) & group) && call(h, e))
        return true;
      if (gen != destroyGeneration)
        return false;
    }
  for (WindowHandler w : std::vector<WindowHandler>(windowHandlers))
  {
    if ((w.groups & group) && call(w.h, from))
      return true;
    if (gen != destroyGeneration)
      return false;
  }
  return false;
}

bool Engine::dispatchMouse(MouseParams &p)
{
  return p.target && bubble(p.target, HANDLE_MOUSE, [&](EventHandler *h, Element *he) { return h->handleMouse(he, p); });
}

bool Engine::dispatchBehavior(BehaviorEventParams &p)
{
  // Bubbling starts at the source when there is one, so handlers on a chosen option hear the event
  // before those on its select.
  Element *from = p.source ? p.source : p.target;
  return from && bubble(from, HANDLE_BEHAVIOR_EVENT, [&](EventHandler *h, Element *he) { return h->handleEvent(he, p); });
}

// Moves the focus in three steps: a request to the new element, FOCUS_LOST to the old one and
// FOCUS_GOT to the new one. Handlers can cancel the first two unless the mouse is the cause.
// Moving to the element already focused succeeds without events, and null fails.
bool Engine::moveFocus(Element *to, FocusCause cause)
{
  if (!to || to == focus)
    return to != nullptr;
  auto deliver = [&](Element *at, FocusParams &fp) {
    bubble(at, HANDLE_FOCUS, [&](EventHandler *h, Element *he) { return h->handleFocus(he, fp); });
  };
  bool asks = cause != BY_MOUSE;
  uint64_t gen = destroyGeneration;
  if (asks)
  {
    FocusParams req{cause == BY_KEY_NEXT ? uint32_t(FOCUS_ADVANCE_REQUEST) : uint32_t(FOCUS_REQUEST), to, cause, false};
    deliver(to, req);
    // After a handler has destroyed nodes, to may point to freed memory, so the move is given up
    // before anything has changed.
    if (req.cancel || gen != destroyGeneration)
      return false;
  }
  if (focus)
  {
    // The old element still holds the focus while it hears this, so a cancel leaves everything as
    // it was.
    FocusParams lost{FOCUS_LOST, focus, cause, false};
    deliver(focus, lost);
    if ((asks && lost.cancel) || gen != destroyGeneration)
      return false;
    focus->state &= ~STATE_FOCUS;
  }
  focus = to;
  to->state |= STATE_FOCUS;
  FocusParams got{FOCUS_GOT, to, cause, false};
  deliver(to, got);
  changed(to);
  return true;
}

void Engine::adopt(Element *subtreeRoot)
{
  walk_elements(subtreeRoot, [&](Node *e) {
    // The markup sets the bits only on an element with no behaviours and no state yet, so one that
    // is checked when it is moved keeps its present state.
    if (e->behaviorNames.empty() && e->behaviors.empty() && e->state == 0)
    {
      if (e->attr("checked") && e->ns == Namespace::Html)
        e->state |= STATE_CHECKED;
      if (e->attr("disabled") && e->ns == Namespace::Html)
        e->state |= STATE_DISABLED;
      if (e->tag == "option" && e->attr("selected"))
        e->state |= STATE_CHECKED;
    }
    return true;
  });
  attachBehaviors(subtreeRoot);
}

void Engine::attachBehaviors(Element *subtreeRoot)
{
  if (!host || behaviorRules.empty())
    return;
  // Elements are listed before any handler is called, because attached may edit the tree during
  // what would otherwise be the walk.
  std::vector<Element *> elements;
  walk_elements(subtreeRoot, [&](Node *e) {
    elements.push_back(e);
    return true;
  });
  uint64_t gen = destroyGeneration;
  for (Element *e : elements)
    for (const BehaviorRule &r : behaviorRules)
    {
      if (!r.selector.matches(*e))
        continue;
      for (const std::string &name : r.names)
      {
        if (std::find(e->behaviorNames.begin(), e->behaviorNames.end(), name) != e->behaviorNames.end())
          continue;
        // The name is noted before the host is asked, so a host that returns null is not asked
        // again, and a nested call made from attached skips this name.
        e->behaviorNames.push_back(name);
        if (EventHandler *h = host->onAttachBehavior(*this, e, name.c_str()))
        {
          e->behaviors.push_back(h);
          h->attached(e);
          if (gen != destroyGeneration)
            return; // the handler rebuilt the page
        }
      }
    }
}

// Cuts every tie to the elements of a subtree that is about to be destroyed; it must run while the
// nodes are alive, since handlers receive the element in detached.
void Engine::forget(Node *subtreeRoot)
{
  destroyGeneration++;
  std::vector<Node *> gone;
  // walk_elements visits nothing when it starts at a node that is not an element, so for a
  // document its element children are walked one by one.
  if (subtreeRoot->type == NodeType::Document)
  {
    for (auto &c : subtreeRoot->children)
      if (c->isElement())
        walk_elements(c.get(), [&](Node *e) { return gone.push_back(e), true; });
  }
  else
    walk_elements(subtreeRoot, [&](Node *e) { return gone.push_back(e), true; });
  for (Node *e : gone)
  {
    if (e == focus)
      focus = nullptr;
    // The list is emptied before the handlers are called, so an event sent from within detached no
    // longer reaches them through this element.
    std::vector<EventHandler *> hs = std::move(e->behaviors);
    e->behaviors.clear();
    for (EventHandler *h : hs)
      h->detached(e);
  }
  // Timers go last, so that one set on a vanishing element by a detached handler is removed too.
  if (!gone.empty())
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                   [&](const Timer &t) { return std::find(gone.begin(), gone.end(), t.el) != gone.end(); }),
      timers.end());
}
} // namespace ui
