#include "ui_view_input.h"

#include "ui_view_path.h"

#include <limits.h>
#include <string.h>

namespace ui
{
struct ViewInput::Message
{
  Element *target;
  int x, y;
  uint32_t buttons, key, modifiers;
  std::string text;
};

// One row per kind: the DOM event the bridge listens for (in the capture
// phase, so the page's own handlers cannot hide it), when it reports it,
// the fields it reports, whether the view's own default reaction is
// stopped, and what the message does here.
struct ViewInput::Kind
{
  const char *name;
  const char *domEvent;
  const char *when;    // JavaScript condition on the event `e`
  const char *buttons; // JavaScript expression of the buttons field
  const char *key;     // ... of the key field
  const char *text;    // ... of the text field
  // The view must not act on its own: a click's default would toggle a
  // checkbox or follow a link the engine decides about; a press outside a
  // form field would start a text selection under a window drag.
  const char *prevent;
  void (*run)(ViewInput &in, const Message &m);
};

struct ViewInputKinds
{
  static void press(ViewInput &in, const ViewInput::Message &m)
  {
    if (in.onPointer)
      in.onPointer({ViewPointer::PRESS, m.x, m.y, m.buttons});
    in.driver.hover(m.target, 0);
    in.driver.press(m.target, m.buttons);
  }
  static void release(ViewInput &in, const ViewInput::Message &m)
  {
    in.driver.release(m.target, m.buttons);
    if (in.onPointer)
      in.onPointer({ViewPointer::RELEASE, m.x, m.y, m.buttons});
  }
  static void move(ViewInput &in, const ViewInput::Message &m)
  {
    if (in.onPointer)
      in.onPointer({ViewPointer::MOVE, m.x, m.y, m.buttons});
    in.driver.hover(m.target, m.buttons);
  }
  static void click(ViewInput &in, const ViewInput::Message &m) { in.driver.activate(m.target, m.buttons); }
  static void leave(ViewInput &in, const ViewInput::Message &m) { in.driver.leave(m.buttons); }
  static void change(ViewInput &in, const ViewInput::Message &m)
  {
    Engine &e = in.engine;
    const ControlType type = e.controlType(m.target);
    if (type == CTL_EDIT || type == CTL_PASSWORD || type == CTL_NUMERIC || type == CTL_TEXTAREA)
      in.driver.changeValue(m.target, m.text);
    else if (type == CTL_SELECT_SINGLE || type == CTL_SELECT_MULTIPLE)
    {
      // The view reports the chosen option's value, which is its text when
      // it has no value attribute.
      std::vector<Element *> options;
      e.select(m.target, "option", options);
      for (Element *o : options)
      {
        std::string value;
        if (!e.getAttribute(o, "value", value))
          value = e.getText(o);
        if (value == m.text)
        {
          in.driver.choose(o);
          break;
        }
      }
    }
  }
  static void key(ViewInput &in, const ViewInput::Message &m)
  {
    if (in.onKey)
      in.onKey(m.key, m.modifiers);
  }
};

namespace
{
// DOM's button numbers (0 main, 1 middle, 2 secondary) as the engine's bits.
#define VIEW_CHANGED_BUTTON "[1, 4, 2][e.button] || 0"
#define VIEW_OUTSIDE_FIELDS "!e.target.closest || !e.target.closest('input, select, textarea')"
const ViewInput::Kind KINDS[] = {
  {"press", "mousedown", "true", VIEW_CHANGED_BUTTON, "0", "''", VIEW_OUTSIDE_FIELDS, ViewInputKinds::press},
  {"release", "mouseup", "true", VIEW_CHANGED_BUTTON, "0", "''", "false", ViewInputKinds::release},
  {"move", "mousemove", "true", "e.buttons", "0", "''", "false", ViewInputKinds::move},
  {"click", "click", "true", VIEW_CHANGED_BUTTON, "0", "''", "true", ViewInputKinds::click},
  // Out of the page altogether, not into another of its elements.
  {"leave", "mouseout", "!e.relatedTarget", "e.buttons", "0", "''", "false", ViewInputKinds::leave},
  {"change", "change", "true", "0", "0", "e.target.value", "false", ViewInputKinds::change},
  {"key", "keydown", "true", "0", "e.keyCode", "''", "false", ViewInputKinds::key},
};
#undef VIEW_CHANGED_BUTTON
#undef VIEW_OUTSIDE_FIELDS

// Shared by every listener: the target's path, the modifiers and the post.
const char LISTENER_PRELUDE[] = R"JS(
function __ovPath(n) {
  var p = [];
  for (; n && n.parentElement && n !== document.documentElement; n = n.parentElement)
    p.unshift(Array.prototype.indexOf.call(n.parentElement.children, n));
  return JSON.stringify(p);
}
function __ovSend(kind, e, buttons, key, text) {
  var mods = (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
  var t = e.target && e.target.nodeType === 1 ? e.target : document.documentElement;
  window.webkit.messageHandlers.ov.postMessage([kind, __ovPath(t), (e.screenX | 0), (e.screenY | 0), (buttons | 0),
    (key | 0), mods].join(' ') + ' ' + (text == null ? '' : String(text)));
}
)JS";

// field: '-'? digit+ within an int
bool parse_int(const char *&p, const char *end, long lo, long hi, long &out)
{
  const bool negative = p != end && *p == '-';
  const char *digits = negative ? p + 1 : p, *q = digits;
  long v = 0;
  for (; q != end && *q >= '0' && *q <= '9'; q++)
    if ((v = v * 10 + (*q - '0')) > long(INT_MAX) + 1)
      return false;
  v = negative ? -v : v;
  if (q == digits || v < lo || v > hi || q == end || *q != ' ')
    return false;
  p = q + 1;
  out = v;
  return true;
}
} // namespace

// message: kind ' ' path ' ' int ' ' int ' ' uint ' ' uint ' ' uint ' ' text
bool ViewInput::handle(const char *text, size_t length)
{
  if (!text)
    return false;
  const char *p = text, *end = text + length;
  const char *space = static_cast<const char *>(memchr(p, ' ', length));
  if (!space)
    return false;
  const Kind *kind = nullptr;
  for (const Kind &k : KINDS)
    if (size_t(space - p) == strlen(k.name) && memcmp(p, k.name, strlen(k.name)) == 0)
      kind = &k;
  p = space + 1;
  const char *pathEnd = static_cast<const char *>(memchr(p, ' ', size_t(end - p)));
  if (!kind || !pathEnd)
    return false;
  Message m{view_path_target(engine, p, size_t(pathEnd - p)), 0, 0, 0, 0, 0, {}};
  p = pathEnd + 1;
  long x, y, buttons, key, modifiers;
  if (!m.target || !parse_int(p, end, INT_MIN, INT_MAX, x) || !parse_int(p, end, INT_MIN, INT_MAX, y) ||
      !parse_int(p, end, 0, INT_MAX, buttons) || !parse_int(p, end, 0, INT_MAX, key) ||
      !parse_int(p, end, 0, INT_MAX, modifiers))
    return false;
  m.x = int(x);
  m.y = int(y);
  m.buttons = uint32_t(buttons);
  m.key = uint32_t(key);
  m.modifiers = uint32_t(modifiers);
  m.text.assign(p, end);
  kind->run(*this, m);
  return true;
}

std::string ViewInput::listenerScript()
{
  std::string js = LISTENER_PRELUDE;
  for (const Kind &k : KINDS)
    js.append("document.addEventListener('").append(k.domEvent).append("', function(e) {\n  if (").append(k.when)
      .append(") __ovSend('").append(k.name).append("', e, ").append(k.buttons).append(", ").append(k.key).append(", ")
      .append(k.text).append(");\n  if (").append(k.prevent).append(") e.preventDefault();\n}, true);\n");
  return js;
}
} // namespace ui
