// Behaviours keep element handles only while their elements exist: the
// engine tells them when one is detached or destroyed.
#include "page_behaviors.h"

#include "page_ops.h"

#include <osApiWrappers/kvl_shellExecute.h>
#include <ov_text.h>
#include <util/kvl_timeBase.h>

#include <map>
#include <set>
#include <string.h>
#include <strings.h>

namespace
{
ui::Engine *engine() { return page::current(); }

// Accepts a null element, which lets the callers pass a previous or next child that may not exist.
void set_current(ui::Element *el, bool on)
{
  if (el && engine())
    engine()->setState(el, on ? ui::STATE_CURRENT : 0, on ? 0 : ui::STATE_CURRENT);
}

// ext_href: the press must start on the element for the release to open it.
struct ExtHref : ui::EventHandler
{
  uint32_t subscription(ui::Element *) override { return ui::HANDLE_MOUSE; }
  bool handleMouse(ui::Element *he, ui::MouseParams &p) override
  {
    if (p.cmd == ui::MOUSE_DOWN && p.buttons == ui::MAIN_MOUSE_BUTTON)
    {
      // STATE_CURRENT serves as the mark of a press; the release looks for it and clears it before
      // opening the address.
      engine()->setState(he, ui::STATE_CURRENT, 0);
      return true;
    }
    if (p.cmd != ui::MOUSE_UP || !(engine()->getState(he) & ui::STATE_CURRENT))
      return false;
    engine()->setState(he, 0, ui::STATE_CURRENT);
    std::string href;
    engine()->getAttribute(he, "href", href);
    // Only web addresses: a page must not start local programs or open files.
    if (strncasecmp(href.c_str(), "http://", 7) == 0 || strncasecmp(href.c_str(), "https://", 8) == 0)
      os_shell_execute("open", href.c_str(), nullptr, nullptr);
    return false;
  }
} ext_href;

// Shows one child at a time by moving STATE_CURRENT along at each timer message. New markup is not
// put in at once: update stores it and the next step swaps it in. The single object serves the
// page, so it follows the element attached last.
struct Carousel : ui::EventHandler
{
  ui::Element *element = nullptr;
  int index = 0;
  bool pendingDetach = false;
  std::string markup;
  // False while markup waits to be put into the element.
  bool applied = true;
  // One-shot: makes the next update step at once and not wait for the timer.
  bool applyNow = false;

  uint32_t subscription(ui::Element *) override { return ui::HANDLE_TIMER; }
  void attached(ui::Element *el) override
  {
    element = el;
    index = 0;
    engine()->setTimer(el, CAROUSEL_PERIOD_MS, CAROUSEL_TIMER_ID);
    set_current(engine()->child(el, 0), true);
  }
  void detached(ui::Element *el) override
  {
    // Compared first, so that the detaching of an older element doesn't drop one attached since.
    if (el == element)
      element = nullptr;
  }
  bool handleTimer(ui::Element *he, ui::TimerParams &p) override
  {
    if (he == element && p.timerId == CAROUSEL_TIMER_ID)
      step();
    return true;
  }
  void step()
  {
    ui::Engine &e = *engine();
    // The step before put new markup behind the old child, which had to stay for the change-over.
    // It goes now, and the index drops with it, from 1 to 0, to keep naming the same child.
    if (pendingDetach)
    {
      if (ui::Element *first = e.child(element, 0))
      {
        e.detachElement(first);
        index--;
      }
      pendingDetach = false;
    }
    int count = e.childCount(element);
    ui::Element *prev = nullptr, *next = nullptr;
    if (applied)
    {
      if (!count)
        return;
      int ni = index + 1 < count ? index + 1 : 0;
      prev = e.child(element, index);
      next = e.child(element, ni);
      // With a single child the next one wraps round to itself, so it simply stays current.
      if (prev == next)
        return;
      index = ni;
    }
    else
    {
      // The child on show is kept and the new ones go behind it. With A, B, C and B current,
      // markup D, E gives B, D, E with D current at index 1; the next step removes B and moves on
      // to E.
      if (count)
      {
        prev = e.child(element, index);
        // Runs from the end because detaching a child shifts the ones after it.
        for (int i = count - 1; i >= 0; i--)
          if (e.child(element, i) != prev)
            e.detachElement(e.child(element, i));
        e.setHtml(element, markup.data(), markup.size(), ui::SIH_APPEND_AFTER_LAST);
        next = e.child(element, 1);
        index = 1;
        pendingDetach = true;
      }
      else
      {
        e.setHtml(element, markup.data(), markup.size(), ui::SIH_REPLACE_CONTENT);
        next = e.child(element, 0);
        index = 0;
      }
      applied = true;
    }
    set_current(prev, false);
    set_current(next, true);
  }
  void update(const char *m)
  {
    if (!m)
      return;
    markup = m;
    applied = false;
    if (applyNow)
    {
      // Used up even when there is no element; the markup then stays pending for a later step.
      applyNow = false;
      if (element && engine())
        step();
    }
  }
} carousel;

uint32_t default_tick() { return uint32_t(get_time_msec_64()); }
uint32_t (*tick_source)() = default_tick;

// Keeps a record for each attached show. It has no engine timer: slides change only when
// slides_tick is called, by the clock in tick_source.
struct Slides : ui::EventHandler
{
  struct Record
  {
    uint32_t own, current, lastSwitch;
  };
  std::map<ui::Element *, Record> shows;
  int index = 0;

  // The element's slide_time in milliseconds; 0 stands for a null element, a missing attribute or
  // a duration that isn't positive, and makes the caller use its fallback.
  static uint32_t interval(ui::Element *el)
  {
    std::string t;
    if (!el || !engine()->getAttribute(el, "slide_time", t))
      return 0;
    int32_t ms = ov_parse_duration(t.c_str());
    return ms > 0 ? uint32_t(ms) : 0;
  }
  uint32_t subscription(ui::Element *) override { return ui::HANDLE_INITIALIZATION; }
  void attached(ui::Element *el) override
  {
    uint32_t own = interval(el);
    if (!own)
      own = SLIDES_DEFAULT_INTERVAL_MS;
    ui::Element *first = engine()->child(el, 0);
    // A slide's own time wins over the show's. In a show of 5000 ms, a first slide with 2000 gives
    // way after 2000, and a next slide without a time stays for 5000.
    uint32_t cur = first && interval(first) ? interval(first) : own;
    shows[el] = {own, cur, tick_source()};
    set_current(first, true);
  }
  void detached(ui::Element *el) override { shows.erase(el); }
  void tick()
  {
    if (!engine())
      return;
    uint32_t now = tick_source();
    for (auto &[el, r] : shows)
    {
      uint32_t elapsed = now >= r.lastSwitch ? now - r.lastSwitch : (0xFFFFFFFFu - r.lastSwitch) + now;
      int count = engine()->childCount(el);
      if (elapsed < r.current || !count)
        continue;
      int ni = index + 1 < count ? index + 1 : 0;
      ui::Element *prev = engine()->child(el, index), *next = engine()->child(el, ni);
      if (prev == next)
        continue;
      index = ni;
      set_current(prev, false);
      if (!next)
        continue;
      r.current = interval(next) ? interval(next) : r.own;
      r.lastSwitch = now;
      set_current(next, true);
    }
  }
} slides;

// exe_res: the program's own icons and bitmaps by name. "module_icon" names
// a library to load, which would let a page run code: it is refused.
struct ExeResource : ui::EventHandler
{
  std::set<std::string> cached;
  uint32_t subscription(ui::Element *) override { return ui::HANDLE_DRAW; }
  void attached(ui::Element *el) override
  {
    std::string res, type;
    engine()->getAttribute(el, "res", res);
    engine()->getAttribute(el, "type", type);
    if (res.empty())
      return;
    // The key carries the kind, so an icon and a bitmap of one name stay apart. Types other than
    // these two record nothing.
    if (type == "icon")
      cached.insert("icon:" + stock_alias(res));
    else if (type == "bitmap")
      cached.insert("bitmap:" + res);
  }
  // Stock icons with two names are one icon.
  static std::string stock_alias(const std::string &name)
  {
    static const std::map<std::string, std::string> ALIASES = {
      {"IDI_ASTERISK", "IDI_INFORMATION"}, {"IDI_HAND", "IDI_ERROR"}, {"IDI_EXCLAMATION", "IDI_WARNING"}};
    auto it = ALIASES.find(name);
    return it == ALIASES.end() ? name : it->second;
  }
} exe_resource;

// The handlers are static objects shared by every element with that behaviour, so nobody may
// delete them.
BehaviorFactory factories[] = {
  {"exe_res", nullptr, [](ui::Element *) -> ui::EventHandler * { return &exe_resource; }},
  {"slides", nullptr, [](ui::Element *) -> ui::EventHandler * { return &slides; }},
  {"carousel", nullptr, [](ui::Element *) -> ui::EventHandler * { return &carousel; }},
  {"ext_href", nullptr, [](ui::Element *) -> ui::EventHandler * { return &ext_href; }},
};

// Links each entry to the one before it and returns the last, so the search runs from ext_href
// back to exe_res, whose next stays null.
BehaviorFactory *link_factories()
{
  for (size_t i = 1; i < sizeof(factories) / sizeof(factories[0]); i++)
    factories[i].next = &factories[i - 1];
  return &factories[sizeof(factories) / sizeof(factories[0]) - 1];
}
} // namespace

BehaviorFactory *behavior_factories()
{
  // A function static, so the list is linked once, at the first call.
  static BehaviorFactory *head = link_factories();
  return head;
}

// Names must match exactly, case included; a null or unknown name gives null.
BehaviorFactory *find_behavior_factory(const char *name)
{
  for (BehaviorFactory *f = behavior_factories(); f && name; f = f->next)
    if (strcmp(f->name, name) == 0)
      return f;
  return nullptr;
}

void carousel_update(const char *markup) { carousel.update(markup); }

// Has a side effect: it arms applyNow, so the carousel_update that follows shows the markup at
// once. The markup is returned as a copy, which update can safely store over the original.
std::string carousel_markup_for_replay()
{
  carousel.applyNow = true;
  return carousel.markup;
}

void slides_tick() { slides.tick(); }
void slides_clear() { slides.shows.clear(); }
// Null brings back the default clock. Running shows keep switch times taken from the earlier
// source, so set it before they attach.
void slides_set_tick_source(uint32_t (*tick)()) { tick_source = tick ? tick : default_tick; }
uint32_t page_clock_ms() { return tick_source(); }
// The key needs its prefix and the main stock name: IDI_HAND is found as "icon:IDI_ERROR", not as
// "icon:IDI_HAND".
bool exe_resource_cached(const std::string &key) { return exe_resource.cached.count(key) != 0; }
