// The view's messages as a fuzz entry taking arbitrary bytes: the libFuzzer
// target in ../fuzz calls it, and the corpus replay test runs the saved
// corpus through it in every ordinary build.
#pragma once

#include <ui_view_input.h>
#include <ui_view_path.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// A message that runs names an element by its second field, and the
// engine's own path of that element names it again; none crashes.
inline void fuzz_view_message(const uint8_t *data, size_t size)
{
  static const char PAGE[] = "<div id=a><p>1</p><p>2<b>3</b></p></div><ul><li><button>b</button><li></ul>"
                             "<form><input id=f><select><option>o</option><option value=v>w</option></select>"
                             "<input type=checkbox></form>";
  ui::Engine e;
  e.loadHtml(PAGE, sizeof(PAGE) - 1);
  // The root holds an element the view does not mirror, as the page handler's focus sink.
  e.insertElement(e.createElement("input", nullptr), e.root(), 0);
  ui::ViewInput input(e);
  int reports = 0;
  input.onPointer = [&](const ui::ViewPointer &) { reports++; };
  input.onKey = [&](uint32_t, uint32_t) { reports++; };
  const char *text = reinterpret_cast<const char *>(data);
  if (!input.handle(text, size))
  {
    if (reports)
      abort();
    return;
  }
  const char *first = static_cast<const char *>(memchr(text, ' ', size));
  const char *second = static_cast<const char *>(memchr(first + 1, ' ', size_t(text + size - first - 1)));
  ui::Element *el = ui::view_path_target(e, first + 1, size_t(second - first - 1));
  const std::string path = el ? ui::view_path_of(e, el) : std::string();
  if (!el || ui::view_path_target(e, path.data(), path.size()) != el)
    abort();
}
