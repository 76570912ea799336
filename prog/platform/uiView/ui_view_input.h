// The user's input in the desktop view, as the page engine and the window
// get it: one table of input kinds (ui_view_input.cpp) gives both the
// listeners of the view's bridge script and what each message does here.
//
// A message is one line of fields separated by single spaces:
//   kind path x y buttons key modifiers text
// kind names a row of the table; path names the element the event is about
// (ui_view_path.h); x and y are the pointer on the screen; buttons are the
// engine's MouseButtons bits (held ones, or for a press and a release the
// one that changed); key is the key code (the virtual-key numbers that
// KeyboardEvent.keyCode gives); modifiers are 1 shift, 2 ctrl, 4 alt; text is
// the rest, possibly empty (a control's new value). The web process renders
// page markup, so a message is untrusted: anything malformed does nothing.
#pragma once

#include <ui_driver.h>
#include <ui_engine.h>

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace ui
{
// The pointer on the screen, for the window itself (dragging it by the page).
struct ViewPointer
{
  enum Phase
  {
    PRESS,
    MOVE,
    RELEASE,
  };
  Phase phase;
  int screenX, screenY;
  uint32_t buttons;
};

class ViewInput
{
public:
  explicit ViewInput(Engine &engine) : engine(engine), driver(engine) {}

  // The window's side of the input. The pointer is reported before the page
  // hears a press or a move and after it heard a release; keys go only here
  // (the page engine has no key events of its own).
  std::function<void(const ViewPointer &)> onPointer;
  std::function<void(uint32_t key, uint32_t modifiers)> onKey;

  // Runs one message: the engine events of the gesture, in the order a user
  // makes them. False when it is malformed or names no element.
  bool handle(const char *text, size_t length);

  // The bridge script's listeners, one per kind, posting to the message
  // handler "ov".
  static std::string listenerScript();

  struct Message;
  struct Kind;

private:
  friend struct ViewInputKinds;
  Engine &engine;
  Driver driver;
};
} // namespace ui
