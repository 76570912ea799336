/*
 * Turns the page's mouse and control callbacks into named script events and starts window drags. A
 * callback picks the attribute that fits the action, reads the event name from the element and
 * returns what send answers, so an event without a listener counts as not handled. Elements are
 * looked up through page::current(), which has to be the page they belong to. The drag flag, the
 * mouse capture and the position in window_drag() go together: a drag sets all three, and its end
 * here releases the capture and clears the flag.
 */
#include "app_eh.h"

#include "page_ops.h"
#include "window_messages.h"

#include <velorn/sqEventBus.h>

#include <strings.h>

AppEH &app_event_handler()
{
  static AppEH eh;
  return eh;
}

WindowDrag &window_drag()
{
  static WindowDrag d;
  return d;
}

namespace
{
// A missing element, page or attribute gives an empty name, which the callers take as no event.
std::string attr(ui::Element *el, const char *name)
{
  std::string v;
  if (el && page::current())
    page::current()->getAttribute(el, name, v);
  return v;
}

bool tag_is(ui::Element *el, const char *tag) { return el && strcasecmp(el->tag.c_str(), tag) == 0; }
} // namespace

bool AppEH::send(const std::string &name)
{
  if (name.empty() || !sqeventbus::has_listeners_native(name.c_str()))
    return false;
  sqeventbus::send_event_no_payload(name.c_str());
  return true;
}

// Starts with the element itself and climbs to the root, so plain text inside a button counts as
// inside the control.
bool AppEH::isInsideControl(ui::Element *el) const
{
  ui::Engine *e = page::current();
  for (; el; el = e->parent(el))
  {
    ui::ControlType t = e->controlType(el);
    if (t != ui::CTL_NO && t != ui::CTL_UNKNOWN)
      return true;
  }
  return false;
}

bool AppEH::handleMouse(ui::Element *he, ui::MouseParams &p)
{
  std::string name;
  bool mouseUp = false, mayDrag = false;
  switch (p.cmd)
  {
    case ui::MOUSE_ENTER: name = attr(he, "onMouseEnterEvent"); break;
    case ui::MOUSE_LEAVE: name = attr(he, "onMouseLeaveEvent"); break;
    case ui::MOUSE_MOVE: name = attr(he, "onMouseMoveEvent"); break;
    default: break;
  }
  // The comparison is exact: with a second button held down, none of these branches runs. A click
  // climbs from the target to the nearest element that names an onClickEvent.
  if (p.buttons == ui::MAIN_MOUSE_BUTTON)
  {
    if (p.cmd == ui::MOUSE_UP)
    {
      mouseUp = true;
      name = attr(he, "onMouseUpEvent");
    }
    else if (p.cmd == ui::MOUSE_DOWN)
    {
      mayDrag = !isInsideControl(he);
      name = attr(he, "onMouseDownEvent");
    }
    else if (p.cmd == ui::MOUSE_CLICK)
      for (ui::Element *el = p.target; el && name.empty(); el = page::current()->parent(el))
        name = attr(el, "onClickEvent");
  }
  // The capture is released before the event is sent, so a script's handler does not run during a
  // drag.
  if (isDragging && (!name.empty() || mouseUp))
  {
    window_release_capture();
    isDragging = false;
  }
  // An element that names an event for the press never starts a drag, even if no script listens
  // for it.
  if (!name.empty())
    return send(name);
  if (mayDrag && !isDragging)
  {
    // The drag's starting point, from which the first movement is measured.
    window_cursor_pos(window_drag().lastX, window_drag().lastY);
    window_set_capture();
    isDragging = true;
  }
  return false;
}

bool AppEH::handleFocus(ui::Element *, ui::FocusParams &p)
{
  if (p.cmd != ui::FOCUS_LOST && p.cmd != ui::FOCUS_REQUEST && p.cmd != ui::FOCUS_ADVANCE_REQUEST)
    return false;
  // The request is cancelled and also reported as handled.
  p.cancel = true;
  return true;
}

void AppEH::moveFocusToSink()
{
  ui::Engine *e = page::current();
  // Made on first use in each page; loading a skin forgets the pointer, because the element
  // belonged to the earlier page.
  if (!focusSink)
  {
    focusSink = e->createElement("input", nullptr);
    e->insertElement(focusSink, e->root(), 0);
  }
  e->setState(focusSink, ui::STATE_FOCUS, 0);
}

bool AppEH::handleEvent(ui::Element *he, ui::BehaviorEventParams &p)
{
  ui::Engine *e = page::current();
  std::string name;
  switch (p.cmd)
  {
    case ui::BUTTON_CLICK:
      // A button that is part of a select keeps its focus.
      if (tag_is(he, "button") && !tag_is(e->parent(he), "select"))
        moveFocusToSink();
      name = attr(he, "onClickEvent");
      break;
    case ui::BUTTON_STATE_CHANGED:
      moveFocusToSink();
      name = attr(he, "onChangeEvent");
      break;
    case ui::EDIT_VALUE_CHANGED:
      // The edited caption is an inner part of the select, so the attribute is read from the
      // select around it.
      name = tag_is(he, "caption") && tag_is(e->parent(he), "select") ? attr(e->parent(he), "onChangeEvent")
                                                                       : attr(he, "onChangeEvent");
      break;
    case ui::SELECT_SELECTION_CHANGED: name = attr(p.target, "onChangeEvent"); break;
    default: break;
  }
  return send(name);
}
