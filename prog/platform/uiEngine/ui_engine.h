// The page engine: one window's page, headless.
//
// Each operation stands for one call of the embedding SDK and works on the
// page tree, which is the authority; a view (the GTK mirror) only shows the
// tree and feeds input back as events. Everything runs on the main thread.
// Element handles stay valid until the element is destroyed: by a page
// load, by replacing markup that contains it, or with the engine. Detached
// elements live on until the next page load.
#pragma once

#include "ui_css.h"
#include "ui_dom.h"
#include "ui_events.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui
{
class Engine;

enum LoadResult
{
  LOAD_OK = 0,
  LOAD_DISCARD = 1,
};

// Where markup goes in setHtml.
enum HtmlWhere
{
  SIH_REPLACE_CONTENT = 0,
  SIH_INSERT_AT_START = 1,
  SIH_APPEND_AFTER_LAST = 2,
  SOH_REPLACE = 3,
  SOH_INSERT_BEFORE = 4,
  SOH_INSERT_AFTER = 5,
};

enum LocationKind
{
  ROOT_RELATIVE = 0x01,
  VIEW_RELATIVE = 0x04,
  CONTENT_BOX = 0x00,
};

// The host's side of the page: resources and behaviours (the SDK's
// notifications SC_LOAD_DATA and SC_ATTACH_BEHAVIOR).
class EngineHost
{
public:
  virtual ~EngineHost() = default;
  // A resource the page names, URL as written. The host answers through
  // Engine::dataReady, at once or later; the result is a LoadResult.
  virtual int onLoadData(Engine &engine, const char *url) = 0;
  // The handler of a behaviour named by a style sheet for the element, or null.
  virtual EventHandler *onAttachBehavior(Engine &engine, Element *el, const char *name) = 0;
};

class Engine
{
public:
  Engine();
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  void setHost(EngineHost *h) { host = h; }
  // Replaces the page. False (page unchanged) for a text over MAX_PAGE_BYTES.
  bool loadHtml(const char *bytes, size_t len);
  // The bytes of a resource the page asked for; a style sheet's behaviours
  // attach at once. Bytes for a URL never asked for are kept all the same.
  void dataReady(const char *url, const char *bytes, size_t len);
  const std::string *resource(const std::string &url) const;
  // Window messages reach the engine here; the headless engine handles none.
  intptr_t procND(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool &handled);
  // The page's minimal size: the root's (else the body's) inline width and
  // height in px, else its box, else 800 by 600.
  int minWidth();
  int minHeight(int width);

  Element *root() const;
  // Matches in document order among `from` and every element below it (the
  // whole page for null). False for an invalid selector.
  bool select(Element *from, const char *css, std::vector<Element *> &out) const;
  Element *parent(Element *el) const { return el && el->parent && el->parent->isElement() ? el->parent : nullptr; }
  int childCount(Element *el) const { return el ? el->elementChildCount() : 0; }
  Element *child(Element *el, int index) const { return el ? el->elementChild(index) : nullptr; }

  bool getAttribute(Element *el, const char *name, std::string &out) const;
  // A null value removes the attribute.
  void setAttribute(Element *el, const char *name, const char *value);
  int attributeCount(Element *el) const { return el ? int(el->attrs.size()) : 0; }
  bool nthAttribute(Element *el, int n, std::string &name, std::string &value) const;
  bool getStyle(Element *el, const char *name, std::string &out) const;
  // A null or empty value removes the property.
  void setStyle(Element *el, const char *name, const char *value);
  std::string getText(Element *el) const { return el ? el->textContent() : std::string(); }
  void setText(Element *el, const std::string &text);
  std::string getHtml(Element *el, bool outer) const;
  // The markup with what the engine holds beyond it written in, as a
  // browser must be given it to draw the element as the engine has it: the
  // "checked" (inputs), "selected" (options) and "disabled" attributes follow
  // the state bits, and a value set on an edit control, a number field or a
  // progress bar shows as its "value" attribute.
  std::string getShownHtml(Element *el, bool outer) const;
  // False for an unknown `where`, a text too large, or SOH_* on the root.
  bool setHtml(Element *el, const char *bytes, size_t len, int where);
  // A new detached element, owned by the engine until inserted.
  Element *createElement(const char *tag, const char *text);
  bool insertElement(Element *el, Element *parent, int index);
  bool detachElement(Element *el);
  void update(Element *el) { changed(el); }

  uint32_t getState(Element *el) const { return el ? el->state : 0; }
  // Setting STATE_FOCUS moves the focus there without asking anyone.
  void setState(Element *el, uint32_t set, uint32_t clear);
  // The element's value; derived from the markup until set.
  Value getValue(Element *el) const;
  void setValue(Element *el, const Value &v);
  ControlType controlType(Element *el) const;
  // Shown unless it or an ancestor has "visibility: hidden" or "display: none".
  bool isVisible(Element *el) const;
  bool location(Element *el, int kind, Rect &out) const;
  void setBox(Element *el, const Rect &box) { el->box = box; }
  // The deepest, last-painted element whose box holds the point.
  Element *elementAt(int x, int y) const;

  // Per-element timers on the engine's clock; 0 ms stops the timer.
  void setTimer(Element *el, uint32_t ms, uintptr_t id);
  uint64_t now() const { return clockMs; }
  // Runs the clock forward, firing each due timer at its time.
  void advanceClock(uint64_t ms);

  // Window-level handlers get every event after the element handlers.
  void attachEventHandler(EventHandler *h, uint32_t groups);
  void detachEventHandler(EventHandler *h);

  // Event delivery: element handlers from the element up, then the window's.
  bool dispatchMouse(MouseParams &p);
  bool dispatchBehavior(BehaviorEventParams &p);
  // Moves the focus; keyboard and programmatic moves ask FOCUS_REQUEST or
  // FOCUS_ADVANCE_REQUEST and the current element FOCUS_LOST first, and a
  // handler may cancel them. False when cancelled.
  bool moveFocus(Element *to, FocusCause cause);
  Element *focused() const { return focus; }

  // Told of every change below the element (null: the whole page).
  void setChangeListener(std::function<void(Element *)> fn) { onChange = std::move(fn); }

private:
  struct Timer
  {
    Element *el;
    uintptr_t id;
    uint32_t period;
    uint64_t due;
    uint64_t serial;
  };
  struct WindowHandler
  {
    EventHandler *h;
    uint32_t groups;
  };

  // Elements came or went, or an id changed: the id index is stale.
  void restructured() { idIndexValid = false; }
  void changed(Element *el)
  {
    if (onChange)
      onChange(el);
  }
  void adopt(Element *subtreeRoot);
  void attachBehaviors(Element *subtreeRoot);
  void forget(Node *subtreeRoot);
  void clearPage();
  template <class F>
  bool bubble(Element *from, uint32_t group, F &&call);

  EngineHost *host = nullptr;
  std::unique_ptr<Node> document;
  std::vector<std::unique_ptr<Node>> detachedNodes;
  std::vector<BehaviorRule> behaviorRules;
  std::vector<std::string> pendingSheets;
  std::map<std::string, std::string> resources;
  std::vector<Timer> timers;
  std::vector<WindowHandler> windowHandlers;
  Element *focus = nullptr;
  uint64_t clockMs = 0;
  uint64_t timerSerial = 0;
  // Bumped whenever elements are destroyed, so a delivery in progress stops
  // before it touches one.
  uint64_t destroyGeneration = 0;
  std::function<void(Element *)> onChange;
  // Elements by id in document order, rebuilt on the first lookup after a
  // change of structure: pages look their elements up by id all the time.
  mutable std::unordered_map<std::string, std::vector<Element *>> idIndex;
  mutable bool idIndexValid = false;
};
} // namespace ui
