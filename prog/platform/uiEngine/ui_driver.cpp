/*
 * Turns user gestures into the engine's mouse, focus and behaviour events and updates control
 * state as a browser would. A click runs hover, press, release and activate in that order, and
 * callers may also run the parts separately. The hovered element is the only state kept between
 * gestures; it decides which elements get enter and leave events next time.
 */
#include "ui_driver.h"

#include <algorithm>

namespace ui
{
Element *Driver::find(const char *css) const
{
  // A selector that does not parse leaves the list empty too, so it gives null just like one that
  // matches nothing.
  std::vector<Element *> found;
  engine.select(nullptr, css, found);
  return found.empty() ? nullptr : found[0];
}

bool Driver::click(const char *css)
{
  Element *el = find(css);
  if (el)
    click(el);
  return el != nullptr;
}

bool Driver::clickAt(int x, int y)
{
  Element *el = engine.elementAt(x, y);
  if (el)
    click(el);
  return el != nullptr;
}

void Driver::mouse(Element *el, uint32_t cmd, uint32_t buttons)
{
  if (!el)
    return;
  // The event is placed at the middle of the element's box: left 10 and right 30 give x = 20.
  MouseParams p{cmd, el, (el->box.left + el->box.right) / 2, (el->box.top + el->box.bottom) / 2, buttons};
  engine.dispatchMouse(p);
}

void Driver::hover(Element *el, uint32_t buttons)
{
  if (!el)
    return;
  // The pointer leaves the elements of the old chain that are not in the
  // new one (innermost first) and enters those of the new one (outermost first).
  std::vector<Element *> from = hoveredChain(), to;
  for (Element *e = el; e; e = engine.parent(e))
    to.push_back(e);
  for (Element *e : from)
    if (std::find(to.begin(), to.end(), e) == to.end())
      mouse(e, MOUSE_LEAVE, buttons);
  for (auto it = to.rbegin(); it != to.rend(); ++it)
    if (std::find(from.begin(), from.end(), *it) == from.end())
      mouse(*it, MOUSE_ENTER, buttons);
  hovered = el;
  mouse(el, MOUSE_MOVE, buttons);
}

Element *Driver::controlOf(Element *el) const
{
  // Climbs to the nearest control, so a click on a span inside a button acts on the button. An
  // option is named apart because controlType gives CTL_NO for it.
  for (Element *e = el; e; e = engine.parent(e))
    if (engine.controlType(e) != CTL_NO || e->tag == "option")
      return e;
  return nullptr;
}

std::vector<Element *> Driver::hoveredChain() const
{
  std::vector<Element *> all, chain;
  // The remembered pointer is looked up among the page's present elements before it is
  // dereferenced, since its node may have been freed.
  engine.select(nullptr, "*", all);
  // The element left may be gone with an earlier page change.
  if (hovered && std::find(all.begin(), all.end(), hovered) != all.end())
    for (Element *e = hovered; e; e = engine.parent(e))
      chain.push_back(e);
  return chain;
}

void Driver::leave(uint32_t buttons)
{
  for (Element *e : hoveredChain())
    mouse(e, MOUSE_LEAVE, buttons);
  hovered = nullptr;
}

void Driver::click(Element *el, uint32_t buttons)
{
  if (!el)
    return;
  hover(el, 0);
  press(el, buttons);
  release(el, buttons);
  activate(el, buttons);
}

void Driver::press(Element *el, uint32_t buttons)
{
  if (!el)
    return;
  mouse(el, MOUSE_DOWN, buttons);
  Element *ctl = controlOf(el);
  // With no control around el, ctl is null and its type is CTL_NO, so no focus moves.
  ControlType type = engine.controlType(ctl);
  if (buttons == MAIN_MOUSE_BUTTON && (type == CTL_EDIT || type == CTL_PASSWORD || type == CTL_TEXTAREA || type == CTL_NUMERIC))
    engine.moveFocus(ctl, BY_MOUSE);
}

void Driver::activate(Element *el, uint32_t buttons)
{
  if (!el)
    return;
  Element *ctl = controlOf(el);
  ControlType type = engine.controlType(ctl);
  bool reacts = buttons == MAIN_MOUSE_BUTTON && ctl && !(engine.getState(ctl) & STATE_DISABLED);
  // A control that reacts to the click consumes it: handlers hear its own event instead.
  bool consumes = reacts && (type == CTL_CHECKBOX || type == CTL_RADIO || type == CTL_BUTTON || ctl->tag == "option");
  // A text input reacts but does not consume, so it still gets MOUSE_CLICK; so does a disabled
  // control, or any control clicked with another button.
  if (!consumes)
    mouse(el, MOUSE_CLICK, buttons);
  if (!reacts)
    return;
  if (type == CTL_CHECKBOX || type == CTL_RADIO)
  {
    // A checkbox flips, so a checked one gets on = false; a radio ends up checked whatever it was
    // before.
    bool on = !(engine.getState(ctl) & STATE_CHECKED) || type == CTL_RADIO;
    engine.setState(ctl, on ? STATE_CHECKED : 0, on ? 0 : STATE_CHECKED);
    BehaviorEventParams p{BUTTON_STATE_CHANGED, ctl, ctl};
    engine.dispatchBehavior(p);
  }
  else if (type == CTL_BUTTON)
  {
    BehaviorEventParams p{BUTTON_CLICK, ctl, ctl};
    engine.dispatchBehavior(p);
  }
  else if (ctl->tag == "option")
    choose(ctl);
}

void Driver::choose(Element *option)
{
  // The climb passes over elements between the option and its select, such as an optgroup.
  Element *sel = engine.parent(option);
  while (sel && sel->tag != "select")
    sel = engine.parent(sel);
  if (!option || !sel || (engine.getState(sel) & STATE_DISABLED))
    return;
  std::vector<Element *> options;
  engine.select(sel, "option", options);
  for (Element *o : options)
    engine.setState(o, o == option ? STATE_CHECKED : 0, o == option ? 0 : STATE_CHECKED);
  BehaviorEventParams p{SELECT_SELECTION_CHANGED, sel, option};
  engine.dispatchBehavior(p);
}

void Driver::type(Element *el, const std::string &text)
{
  if (!el)
    return;
  click(el);
  changeValue(el, text);
}

void Driver::changeValue(Element *el, const std::string &text)
{
  if (!el)
    return;
  // The text replaces the whole value, and it is stored before the event so that handlers read the
  // new one.
  engine.setValue(el, Value::ofString(text));
  BehaviorEventParams p{EDIT_VALUE_CHANGED, el, el};
  engine.dispatchBehavior(p);
}

bool Driver::tab()
{
  std::vector<Element *> all;
  engine.select(nullptr, "*", all);
  std::vector<Element *> focusable;
  for (Element *e : all)
    if (engine.controlType(e) != CTL_NO && !(engine.getState(e) & STATE_DISABLED))
      focusable.push_back(e);
  if (focusable.empty())
    return false;
  auto it = std::find(focusable.begin(), focusable.end(), engine.focused());
  // Controls are taken in document order. With three of them and the focus on the third, the first
  // comes next; it also does when nothing in the list has the focus.
  Element *next = it == focusable.end() || it + 1 == focusable.end() ? focusable[0] : *(it + 1);
  return engine.moveFocus(next, BY_KEY_NEXT);
}

std::string Driver::html() const
{
  Element *r = engine.root();
  return r ? engine.getHtml(r, true) : std::string();
}
} // namespace ui
