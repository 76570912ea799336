// Drives a page as a user would, for tests and for the view's input: each
// gesture is the sequence of engine events a real one makes.
//
// A click is MOUSE_DOWN, MOUSE_UP and MOUSE_CLICK with the main button on
// the element (entering it and its ancestors first when the pointer was
// elsewhere); a click focuses a text input without asking. A control under
// the pointer reacts instead of the MOUSE_CLICK: a checkbox or radio
// toggles its checked state and reports BUTTON_STATE_CHANGED, a button
// reports BUTTON_CLICK, an option selects itself and its select reports
// SELECT_SELECTION_CHANGED. Disabled controls do not react.
#pragma once

#include "ui_engine.h"

#include <string>
#include <vector>

namespace ui
{
class Driver
{
public:
  explicit Driver(Engine &e) : engine(e) {}

  // The first element the selector matches, or null.
  Element *find(const char *css) const;
  // False when nothing matches the selector.
  bool click(const char *css);
  void click(Element *el, uint32_t buttons = MAIN_MOUSE_BUTTON);
  // The parts of a click, for input that reports them one by one (the
  // desktop view): the press (MOUSE_DOWN; the main button focuses a text
  // input), the release (MOUSE_UP) and the click proper (MOUSE_CLICK or the
  // control's own reaction).
  void press(Element *el, uint32_t buttons);
  void release(Element *el, uint32_t buttons) { mouse(el, MOUSE_UP, buttons); }
  void activate(Element *el, uint32_t buttons);
  // A click at a root-relative point, on the element there; false when none is.
  bool clickAt(int x, int y);
  // The pointer moves onto the element: MOUSE_LEAVE for the elements it
  // leaves, MOUSE_ENTER for those it enters, then MOUSE_MOVE on it.
  void hover(Element *el, uint32_t buttons = 0);
  // The pointer leaves the page: MOUSE_LEAVE for every element it was over.
  void leave(uint32_t buttons = 0);
  void mouse(Element *el, uint32_t cmd, uint32_t buttons);
  // Typing into an edit control: it gets the focus by the click, takes the
  // text as its value and reports EDIT_VALUE_CHANGED.
  void type(Element *el, const std::string &text);
  // The edit control's value was changed to `text` (typed elsewhere, the
  // focus already there): it takes the value and reports EDIT_VALUE_CHANGED.
  void changeValue(Element *el, const std::string &text);
  // The option is chosen in its select, which reports SELECT_SELECTION_CHANGED;
  // nothing happens for a disabled select or an element outside any.
  void choose(Element *option);
  // The Tab key: the focus moves to the next focusable control.
  bool tab();
  // A page script's focus(): a programmatic move.
  bool focus(Element *el) { return engine.moveFocus(el, BY_CODE); }
  void advance(uint64_t ms) { engine.advanceClock(ms); }
  // The page as markup.
  std::string html() const;

private:
  Element *controlOf(Element *el) const;
  // The hovered element and its ancestors, innermost first; empty when the
  // pointer is over nothing or the element is gone.
  std::vector<Element *> hoveredChain() const;

  Engine &engine;
  Element *hovered = nullptr;
};
} // namespace ui
