// The view's input messages as the page engine and the window hear them:
// each kind of the table, and what a malformed message does (nothing).
#include <ui_view_input.h>

#include <gtest/gtest.h>

#include <string.h>

namespace
{
// Messages name these elements by element-child indices below the html element, where the head is
// 0 and the body 1: bar is [1,0], title [1,0,0], name [1,1], box [1,2], sel [1,3] and go [1,4].
// Adding or reordering elements here shifts the paths in the messages below.
const char INPUT_PAGE[] = "<body><div id=bar><span id=title>t</span></div><input id=name value=ann>"
                          "<input id=box type=checkbox><select id=sel><option>one</option><option value=2>two</option>"
                          "</select><button id=go>go</button></body>";

// What the page's handlers heard, one word an event: "down:bar", "change:name=dave" ...
struct HeardEvents : ui::EventHandler
{
  // Must be set before the first event arrives, because id() and the value words read through it.
  ui::Engine *engine = nullptr;
  std::string heard;
  // Falls back to the tag for an element without an id, which is why the expected words say html
  // and body.
  std::string id(ui::Element *el)
  {
    std::string v;
    engine->getAttribute(el, "id", v);
    return v.empty() ? el->tag : v;
  }
  void note(const std::string &word) { heard += (heard.empty() ? "" : " ") + word; }
  bool handleMouse(ui::Element *, ui::MouseParams &p) override
  {
    static const char *const NAMES[] = {"enter", "leave", "move", "up", "down"};
    // The names are indexed by the command's value, so they must keep the engine's order, enter 0
    // to down 4; a click is picked by its constant before that.
    const std::string name = p.cmd == ui::MOUSE_CLICK ? "click" : p.cmd < 5 ? NAMES[p.cmd] : "?";
    // Moves add no word, so a drag inside bar reads down:bar up:bar. The suffix appears only for
    // commands above MOUSE_MOVE whose button is not the main one: a press with button bit 2 on go
    // gives down:go/b2.
    if (p.cmd != ui::MOUSE_MOVE)
      note(name + ":" + id(p.target) + (p.buttons == ui::MAIN_MOUSE_BUTTON || p.cmd <= ui::MOUSE_MOVE ? "" : "/b" + std::to_string(p.buttons)));
    return false;
  }
  bool handleEvent(ui::Element *, ui::BehaviorEventParams &p) override
  {
    // The value is read back from the engine while the event is being handled, so change:name=dave
    // also shows that the engine held the new value before the page heard of it.
    if (p.cmd == ui::EDIT_VALUE_CHANGED)
      note("change:" + id(p.target) + "=" + engine->getValue(p.target).s);
    else if (p.cmd == ui::SELECT_SELECTION_CHANGED)
      note("select:" + id(p.target) + "=" + engine->getValue(p.target).s);
    else if (p.cmd == ui::BUTTON_STATE_CHANGED)
      note(std::string("toggle:") + id(p.target) + ((engine->getState(p.target) & ui::STATE_CHECKED) ? "=on" : "=off"));
    else if (p.cmd == ui::BUTTON_CLICK)
      note("button:" + id(p.target));
    return false;
  }
};

// One page with both listeners attached: events collects what the page hears and window what the
// window hears. The engine is declared before input, which is constructed on it.
struct InputFixture
{
  ui::Engine engine;
  HeardEvents events;
  ui::ViewInput input{engine};
  std::string window; // what the window heard
  InputFixture()
  {
    engine.loadHtml(INPUT_PAGE, sizeof(INPUT_PAGE) - 1);
    events.engine = &engine;
    engine.attachEventHandler(&events, ui::HANDLE_MOUSE | ui::HANDLE_BEHAVIOR_EVENT);
    input.onPointer = [this](const ui::ViewPointer &p) {
      // Indexed by the phase's value, so the order must match ViewPointer's press, move, release.
      static const char *const PHASES[] = {"press", "move", "release"};
      window += std::string(window.empty() ? "" : " ") + PHASES[p.phase] + "@" + std::to_string(p.screenX) + "," +
                std::to_string(p.screenY);
    };
    input.onKey = [this](uint32_t key, uint32_t mods) {
      window += std::string(window.empty() ? "" : " ") + "key" + std::to_string(key) + "+" + std::to_string(mods);
    };
  }
  // Measures with strlen, so a message with a NUL inside has to go to input.handle directly.
  bool send(const char *message) { return input.handle(message, strlen(message)); }
};
} // namespace

TEST(ViewInput, EachKindReachesThePageAndTheWindowAsAUserMakesIt)
{
  // In the first case the press hovers before it presses, so title and its ancestors are entered
  // from html inwards ahead of down:title. The click message then reaches the page alone: the
  // window hears only press, move, release and key.
  const struct
  {
    const char *name;
    std::vector<const char *> messages;
    // The two strings are compared separately, so the order between a page word and a window word
    // is not checked.
    const char *page, *window;
  } cases[] = {
    {"a click in parts", {"press [1,0,0] 10 20 1 0 0 ", "release [1,0,0] 10 20 1 0 0 ", "click [1,0,0] 10 20 1 0 0 "},
      "enter:html enter:body enter:bar enter:title down:title up:title click:title", "press@10,20 release@10,20"},
    {"a drag", {"press [1,0] 100 5 1 0 0 ", "move [1,0] 160 45 1 0 0 ", "release [1,0] 160 45 1 0 0 "},
      "enter:html enter:body enter:bar down:bar up:bar", "press@100,5 move@160,45 release@160,45"},
    {"the secondary button", {"press [1,4] 0 0 2 0 0 ", "release [1,4] 0 0 2 0 0 "},
      "enter:html enter:body enter:go down:go/b2 up:go/b2", "press@0,0 release@0,0"},
    {"over one element, then another, then off the page", {"move [1,0,0] 1 1 0 0 0 ", "move [1,1] 2 2 0 0 0 ", "leave [] 3 3 0 0 0 "},
      "enter:html enter:body enter:bar enter:title leave:title leave:bar enter:name leave:name leave:body leave:html",
      "move@1,1 move@2,2"},
    {"typing committed", {"change [1,1] 0 0 0 0 0 dave"}, "change:name=dave", ""},
    {"a value with spaces", {"change [1,1] 0 0 0 0 0 dave  smith "}, "change:name=dave  smith ", ""},
    {"an option by value", {"change [1,3] 0 0 0 0 0 2"}, "select:sel=2", ""},
    {"an option by text", {"change [1,3] 0 0 0 0 0 one"}, "select:sel=one", ""},
    {"an option nobody has", {"change [1,3] 0 0 0 0 0 three"}, "", ""},
    {"a checkbox clicked", {"click [1,2] 0 0 1 0 0 ", "click [1,2] 0 0 1 0 0 "}, "toggle:box=on toggle:box=off", ""},
    {"a button clicked", {"click [1,4] 0 0 1 0 0 "}, "button:go", ""},
    {"keys", {"key [1] 0 0 0 116 0 ", "key [1,1] 0 0 0 65 3 "}, "", "key116+0 key65+3"},
    {"negative screen positions", {"move [] -1280 -5 0 0 0 "}, "enter:html", "move@-1280,-5"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new fixture for each case starts with the pointer over nothing, so a first hover enters
    // the whole chain from html.
    InputFixture f;
    // Accepted means well formed, not effective: the option nobody has is accepted too, yet leaves
    // both strings empty.
    for (const char *m : c.messages)
      EXPECT_TRUE(f.send(m)) << m;
    EXPECT_EQ(f.events.heard, c.page);
    EXPECT_EQ(f.window, c.window);
  }
}

TEST(ViewInput, TheEnginesValueIsTheOneTheViewReported)
{
  InputFixture f;
  ASSERT_TRUE(f.send("change [1,1] 0 0 0 0 0 dave"));
  std::vector<ui::Element *> name;
  f.engine.select(nullptr, "#name", name);
  EXPECT_EQ(f.engine.getValue(name[0]).s, "dave");
  // The shown markup is what patches to the view are made of, so the typed value has to be in its
  // attribute or a patch would put the old text back.
  EXPECT_NE(f.engine.getShownHtml(name[0], true).find("value=\"dave\""), std::string::npos);
}

TEST(ViewInput, AMalformedMessageDoesNothing)
{
  // Number fields stop at the int range, so 2147483648 and -2147483649 are each one step too far,
  // and buttons, key and modifiers start at 0. A number must run up to a space: 1.5 stops at the
  // dot and 0x1 at the x. The doubled space makes the path empty, which names no element.
  const char *const messages[] = {
    "",
    "click",
    "click [1,4]",
    "click [1,4] 0 0 1 0 0",          // no space before the text
    "click [1,4] 0 0 1 0 ",           // a field missing
    "click [1,9] 0 0 1 0 0 ",         // no such element
    "clack [1,4] 0 0 1 0 0 ",         // no such kind
    "Click [1,4] 0 0 1 0 0 ",
    "click  [1,4] 0 0 1 0 0 ",
    "click [1,4] 0 0 -1 0 0 ",        // buttons are bits
    "click [1,4] 0 0 1 -116 0 ",
    "click [1,4] 2147483648 0 1 0 0 ",
    "click [1,4] 0 -2147483649 1 0 0 ",
    "click [1,4] 0x1 0 1 0 0 ",
    "click [1,4] 1.5 0 1 0 0 ",
    "click [1,4] - 0 1 0 0 ",
    "key [1] 0 0 0 99999999999 0 ",
  };
  for (const char *m : messages)
  {
    // Built anew for each message, so a trace left by one cannot be blamed on the next.
    InputFixture f;
    EXPECT_FALSE(f.send(m)) << m;
    EXPECT_EQ(f.events.heard, "") << m;
    EXPECT_EQ(f.window, "") << m;
  }
  InputFixture f;
  EXPECT_FALSE(f.input.handle(nullptr, 0));
  // The length holds: a NUL is part of the text.
  EXPECT_FALSE(f.input.handle("click [1,4]\0 0 0 1 0 0 ", 24));
}

TEST(ViewInput, TheBridgeListensForEveryKindInTheCapturePhase)
{
  // Only the script's text is checked here, it is not run; the searched strings depend on the
  // exact quotes and spacing listenerScript() writes.
  const std::string js = ui::ViewInput::listenerScript();
  for (const char *event : {"'mousedown'", "'mouseup'", "'mousemove'", "'click'", "'mouseout'", "'change'", "'keydown'"})
    EXPECT_NE(js.find(std::string("document.addEventListener(") + event), std::string::npos) << event;
  // These are the names handle() compares the first field with, so a kind sent under another name
  // would be refused.
  for (const char *kind : {"'press'", "'release'", "'move'", "'click'", "'leave'", "'change'", "'key'"})
    EXPECT_NE(js.find(std::string("__ovSend(") + kind), std::string::npos) << kind;
  EXPECT_NE(js.find("}, true);"), std::string::npos);
}
