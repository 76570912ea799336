// Events of the page engine, numbered as the embedding SDK numbers them, and
// the handler interface that behaviours and window-level handlers implement.
//
// A handler is never owned by the engine: behaviours are process-wide
// objects of the host, a window handler outlives its attachment.
#pragma once

#include <stdint.h>

namespace ui
{
struct Node;
using Element = Node;

// Event groups a handler subscribes to.
constexpr uint32_t HANDLE_INITIALIZATION = 0x0000;
constexpr uint32_t HANDLE_MOUSE = 0x0001;
constexpr uint32_t HANDLE_KEY = 0x0002;
constexpr uint32_t HANDLE_FOCUS = 0x0004;
constexpr uint32_t HANDLE_TIMER = 0x0010;
constexpr uint32_t HANDLE_DRAW = 0x0040;
constexpr uint32_t HANDLE_BEHAVIOR_EVENT = 0x0100;

enum MouseCommand : uint32_t
{
  MOUSE_ENTER = 0,
  MOUSE_LEAVE = 1,
  MOUSE_MOVE = 2,
  MOUSE_UP = 3,
  MOUSE_DOWN = 4,
  MOUSE_CLICK = 0xFF,
};

enum MouseButtons : uint32_t
{
  MAIN_MOUSE_BUTTON = 1,
  PROP_MOUSE_BUTTON = 2,
  MIDDLE_MOUSE_BUTTON = 4,
};

enum BehaviorCommand : uint32_t
{
  BUTTON_CLICK = 0,
  BUTTON_STATE_CHANGED = 2,
  EDIT_VALUE_CHANGED = 4,
  SELECT_SELECTION_CHANGED = 5,
};

enum FocusCommand : uint32_t
{
  FOCUS_OUT = 0,
  FOCUS_IN = 1,
  FOCUS_GOT = 2,
  FOCUS_LOST = 3,
  FOCUS_REQUEST = 4,
  FOCUS_ADVANCE_REQUEST = 5,
};

// How focus moves; only keyboard and programmatic moves are requests that a
// handler may cancel.
enum FocusCause : uint32_t
{
  BY_CODE = 0,
  BY_MOUSE = 1,
  BY_KEY_NEXT = 2,
};

// Element state bits.
constexpr uint32_t STATE_LINK = 0x1;
constexpr uint32_t STATE_HOVER = 0x2;
constexpr uint32_t STATE_ACTIVE = 0x4;
constexpr uint32_t STATE_FOCUS = 0x8;
constexpr uint32_t STATE_VISITED = 0x10;
constexpr uint32_t STATE_CURRENT = 0x20;
constexpr uint32_t STATE_CHECKED = 0x40;
constexpr uint32_t STATE_DISABLED = 0x80;
constexpr uint32_t STATE_READONLY = 0x100;
constexpr uint32_t STATE_EXPANDED = 0x200;
constexpr uint32_t STATE_COLLAPSED = 0x400;
constexpr uint32_t STATE_INCOMPLETE = 0x800;
constexpr uint32_t STATE_ANIMATING = 0x1000;
constexpr uint32_t STATE_FOCUSABLE = 0x2000;
constexpr uint32_t STATE_ANCHOR = 0x4000;
constexpr uint32_t STATE_SYNTHETIC = 0x8000;
constexpr uint32_t STATE_OWNS_POPUP = 0x10000;
constexpr uint32_t STATE_TABFOCUS = 0x20000;
constexpr uint32_t STATE_EMPTY = 0x40000;
constexpr uint32_t STATE_BUSY = 0x80000;
constexpr uint32_t STATE_PRESSED = 0x4000000;
constexpr uint32_t STATE_POPUP = 0x8000000;

// Control types, by the element's tag and type attribute.
enum ControlType : uint32_t
{
  CTL_NO = 0,
  CTL_UNKNOWN = 1,
  CTL_EDIT = 2,
  CTL_NUMERIC = 3,
  CTL_BUTTON = 5,
  CTL_CHECKBOX = 6,
  CTL_RADIO = 7,
  CTL_SELECT_SINGLE = 8,
  CTL_SELECT_MULTIPLE = 9,
  CTL_TEXTAREA = 11,
  CTL_PASSWORD = 13,
  CTL_PROGRESS = 14,
};

struct MouseParams
{
  uint32_t cmd = 0;
  Element *target = nullptr;
  int x = 0, y = 0; // root-relative
  uint32_t buttons = 0;
};

struct BehaviorEventParams
{
  uint32_t cmd = 0;
  Element *target = nullptr; // the element the event is about (a select, for its selection)
  Element *source = nullptr; // the element that raised it (the option chosen)
};

struct FocusParams
{
  uint32_t cmd = 0;
  Element *target = nullptr;
  uint32_t cause = BY_CODE;
  bool cancel = false;
};

struct TimerParams
{
  uintptr_t timerId = 0;
};

class EventHandler
{
public:
  virtual ~EventHandler() = default;
  // The event groups wanted; asked once when attached.
  virtual uint32_t subscription(Element *) { return HANDLE_MOUSE | HANDLE_FOCUS | HANDLE_BEHAVIOR_EVENT | HANDLE_TIMER; }
  virtual void attached(Element *) {}
  virtual void detached(Element *) {}
  // Each returns true when it handled the event, which ends its bubbling.
  virtual bool handleMouse(Element *he, MouseParams &) { return false; }
  virtual bool handleFocus(Element *he, FocusParams &) { return false; }
  virtual bool handleEvent(Element *he, BehaviorEventParams &) { return false; }
  // True keeps the timer running.
  virtual bool handleTimer(Element *he, TimerParams &) { return false; }
  virtual bool handleDraw(Element *he) { return false; }
};
} // namespace ui
