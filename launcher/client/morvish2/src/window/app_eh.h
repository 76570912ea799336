// The page's root event handler: page attributes name script events.
//
// onClickEvent, onChangeEvent, onMouseEnterEvent, onMouseLeaveEvent,
// onMouseMoveEvent, onMouseUpEvent and onMouseDownEvent hold event names;
// the handler sends the named event without payload (source "native") when
// a script listens for it. A press on a part of the page that is no control
// starts dragging the window; buttons give their focus to a hidden element;
// keyboard and programmatic focus moves are refused. Main thread only.
#pragma once

#include <ui_engine.h>

class AppEH : public ui::EventHandler
{
public:
  uint32_t subscription(ui::Element *) override
  {
    return ui::HANDLE_MOUSE | ui::HANDLE_FOCUS | ui::HANDLE_BEHAVIOR_EVENT;
  }
  bool handleMouse(ui::Element *he, ui::MouseParams &p) override;
  bool handleFocus(ui::Element *he, ui::FocusParams &p) override;
  bool handleEvent(ui::Element *he, ui::BehaviorEventParams &p) override;

  bool dragging() const { return isDragging; }
  // The window procedure ends a drag at the release of the button.
  void stopDragging() { isDragging = false; }
  // A new page has no hidden focus element yet.
  void forgetFocusSink() { focusSink = nullptr; }

private:
  bool send(const std::string &name);
  void moveFocusToSink();
  bool isInsideControl(ui::Element *el) const;

  bool isDragging = false;
  ui::Element *focusSink = nullptr;
};

// The process's one handler.
AppEH &app_event_handler();

// Where the window is dragged from: the cursor position at the last drag
// step, and the hooks that the window gives (capture, cursor).
struct WindowDrag
{
  int lastX = 0, lastY = 0;
};
WindowDrag &window_drag();
