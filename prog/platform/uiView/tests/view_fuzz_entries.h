// The view's messages as a fuzz entry taking arbitrary bytes: the libFuzzer
// target in ../fuzz calls it, and the corpus replay test runs the saved
// corpus through it in every ordinary build.
#pragma once

#include <ui_view_path.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

// Counts the mouse releases that reach the page: every click has one.
struct ViewClickCounter : ui::EventHandler
{
  int clicks = 0;
  bool handleMouse(ui::Element *, ui::MouseParams &p) override
  {
    clicks += p.cmd == ui::MOUSE_UP;
    return false;
  }
};

// A message names no element, or one whose own path names it again; a
// click reaches the page exactly when the message names an element.
inline void fuzz_view_message(const uint8_t *data, size_t size)
{
  static const char PAGE[] = "<div id=a><p>1</p><p>2<b>3</b></p></div><ul><li><button>b</button><li></ul>";
  ui::Engine e;
  e.loadHtml(PAGE, sizeof(PAGE) - 1);
  // The root holds an element the view does not mirror, as the page handler's focus sink.
  e.insertElement(e.createElement("input", nullptr), e.root(), 0);
  ViewClickCounter counter;
  e.attachEventHandler(&counter, ui::HANDLE_MOUSE);
  const char *text = reinterpret_cast<const char *>(data);
  ui::Element *el = ui::view_path_target(e, text, size);
  if (el)
  {
    const std::string path = ui::view_path_of(e, el);
    if (ui::view_path_target(e, path.data(), path.size()) != el)
      abort();
  }
  if (ui::handle_view_click(e, text, size) != (el != nullptr) || (counter.clicks > 0) != (el != nullptr))
    abort();
  e.detachEventHandler(&counter);
}
