/*
 * Tests the page engine through its own calls and through a driver that plays the user's mouse and
 * keyboard. A Page loads markup with a Host that serves resources from a table and hands out one
 * recorder for the behaviour named "known", while a second recorder listens on the window. A test
 * changes the page or plays a gesture, then compares the log that take() returns. As take() also
 * empties the log, each comparison covers only what happened since the one before, and a test must
 * call it to drop events it does not care about.
 */
#include <ui_driver.h>
#include <ui_engine.h>
#include <ui_html.h>

#include <gtest/gtest.h>

#include <map>
#include <string.h>

namespace
{
// Records every event it sees as "<what> <element id>" lines.
struct Recorder : ui::EventHandler
{
  std::vector<std::string> log;
  // Timers are included for the behaviour recorder's sake; Page attaches the window recorder with
  // a mask of its own that leaves them out.
  uint32_t groups = ui::HANDLE_MOUSE | ui::HANDLE_FOCUS | ui::HANDLE_BEHAVIOR_EVENT | ui::HANDLE_TIMER;
  // When set, handleFocus refuses requests and losses, but not the notice that an element has got
  // the focus.
  bool cancelFocus = false;

  // Falls back to the tag for an element without an id, so the log shows "html" and "body", and to
  // "-" for no element.
  static std::string id(ui::Element *e)
  {
    const std::string *i = e ? e->attr("id") : nullptr;
    return i ? *i : e ? e->tag : "-";
  }
  uint32_t subscription(ui::Element *) override { return groups; }
  void attached(ui::Element *e) override { log.push_back("attached " + id(e)); }
  void detached(ui::Element *e) override { log.push_back("detached " + id(e)); }
  bool handleMouse(ui::Element *he, ui::MouseParams &p) override
  {
    log.push_back("mouse " + std::to_string(p.cmd) + "/" + std::to_string(p.buttons) + " " + id(he));
    return false;
  }
  bool handleFocus(ui::Element *he, ui::FocusParams &p) override
  {
    // Logs the event's target, not the element whose handler is running as handleMouse does.
    log.push_back("focus " + std::to_string(p.cmd) + " " + id(p.target));
    if (cancelFocus && (p.cmd == ui::FOCUS_REQUEST || p.cmd == ui::FOCUS_ADVANCE_REQUEST || p.cmd == ui::FOCUS_LOST))
      return p.cancel = true;
    return false;
  }
  bool handleEvent(ui::Element *he, ui::BehaviorEventParams &p) override
  {
    // Source and target differ when a part acts for its control: a click on option o2 of sel logs
    // "o2 sel".
    log.push_back("behavior " + std::to_string(p.cmd) + " " + id(p.source) + " " + id(p.target));
    return false;
  }
  bool handleTimer(ui::Element *he, ui::TimerParams &p) override
  {
    log.push_back("timer " + std::to_string(p.timerId) + " " + id(he) + " @" + std::to_string(engine ? engine->now() : 0));
    // The answer decides whether the timer runs again; the timer test clears keepTimers to end
    // both of its timers at their next run.
    return keepTimers;
  }
  // Gives the timer lines their clock; until a test sets it they read "@0".
  const ui::Engine *engine = nullptr;
  bool keepTimers = true;
  std::string take()
  {
    std::string s;
    for (auto &l : log)
      s += (s.empty() ? "" : "; ") + l;
    log.clear();
    return s;
  }
};

// Gives every behaviour the recorder, and answers resources from a table
// (an absent entry is never answered).
struct Host : ui::EngineHost
{
  Recorder *behavior = nullptr;
  std::map<std::string, std::string> files;
  std::vector<std::string> asked, behaviorsAsked;
  int onLoadData(ui::Engine &e, const char *url) override
  {
    asked.push_back(url);
    auto it = files.find(url);
    // A resource missing from the table is accepted but gets no data, so the page has to manage
    // with a request that stays open.
    if (it == files.end())
      return ui::LOAD_OK;
    // The data is delivered from within the request itself, before the call returns, so the engine
    // must cope with being re-entered here.
    e.dataReady(url, it->second.data(), it->second.size());
    return ui::LOAD_OK;
  }
  ui::EventHandler *onAttachBehavior(ui::Engine &, ui::Element *, const char *name) override
  {
    // Recorded before the choice below, so that names which get no handler show up too.
    behaviorsAsked.push_back(name);
    return strcmp(name, "known") == 0 ? behavior : nullptr;
  }
};

struct Page
{
  // The handlers outlive the engine, which tells them of its elements' end.
  Host host;
  Recorder behavior, window;
  ui::Engine engine;
  // Built from the engine, so it has to be declared after it.
  ui::Driver driver{engine};
  explicit Page(const char *html, std::map<std::string, std::string> files = {})
  {
    // Loading already asks for resources and behaviours, so the host's tables must be filled and
    // the host set before loadHtml.
    host.behavior = &behavior;
    host.files = std::move(files);
    engine.setHost(&host);
    // A constructor cannot use the ASSERT macros, which return; a page that does not load is
    // reported and the test runs on.
    EXPECT_TRUE(engine.loadHtml(html, strlen(html)));
    // Attached after the load, so the window's log holds only what the test itself brings about.
    engine.attachEventHandler(&window, ui::HANDLE_MOUSE | ui::HANDLE_FOCUS | ui::HANDLE_BEHAVIOR_EVENT);
  }
  ui::Element *el(const char *css) { return driver.find(css); }
};
} // namespace

// Each row makes one change to the div and names the body's whole inner markup afterwards, so
// damage to neighbouring nodes shows as well.
TEST(Engine, UpdatesChangeTheMarkupAsTheSdkCallsDo)
{
  static const struct
  {
    const char *name;
    void (*change)(ui::Engine &, ui::Element *);
    const char *body;
  } CASES[] = {
    {"replace content", [](ui::Engine &e, ui::Element *d) { e.setHtml(d, "<b>n</b>", 8, ui::SIH_REPLACE_CONTENT); },
      "<div id=\"d\"><b>n</b></div>"},
    {"append after last", [](ui::Engine &e, ui::Element *d) { e.setHtml(d, "<i>n</i>", 8, ui::SIH_APPEND_AFTER_LAST); },
      "<div id=\"d\"><p>a</p><p>b</p><i>n</i></div>"},
    {"replace the element", [](ui::Engine &e, ui::Element *d) { e.setHtml(d, "<hr><br>", 8, ui::SOH_REPLACE); },
      "<hr><br>"},
    {"text", [](ui::Engine &e, ui::Element *d) { e.setText(d, "<&>"); }, "<div id=\"d\">&lt;&amp;&gt;</div>"},
    {"attribute set and removed",
      [](ui::Engine &e, ui::Element *d) {
        // The value holds a quote, which must come out as &quot;. A null value removes an
        // attribute, which leaves title as the only one.
        e.setAttribute(d, "title", "t\"");
        e.setAttribute(d, "id", nullptr);
      },
      "<div title=\"t&quot;\"><p>a</p><p>b</p></div>"},
    {"inline style without cascade",
      [](ui::Engine &e, ui::Element *d) {
        // Set under one spelling and removed under another: property names ignore case, and an
        // empty value takes the declaration away, so only the colour is left.
        e.setStyle(d, "Visibility", "hidden");
        e.setStyle(d, "color", "red");
        e.setStyle(d, "visibility", "");
      },
      "<div id=\"d\" style=\"color: red;\"><p>a</p><p>b</p></div>"},
    {"create, insert and detach",
      [](ui::Engine &e, ui::Element *d) {
        // The new input goes in at index 0 and moves the paragraphs to 1 and 2, so child 2 is now
        // the second one, b. Detaching before inserting would need index 1.
        ui::Element *n = e.createElement("input", nullptr);
        e.insertElement(n, d, 0);
        e.detachElement(e.child(d, 2));
      },
      "<div id=\"d\"><input><p>a</p></div>"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // A new page for each row, as the changes destroy what the next row starts from.
    Page p("<body><div id=d><p>a</p><p>b</p></div></body>");
    c.change(p.engine, p.el("body > *"));
    EXPECT_EQ(p.engine.getHtml(p.el("body"), false), c.body);
  }
}

TEST(Engine, ReadsOfTreeAttributesStatesAndValues)
{
  Page p("<body style='width: 640px; height:480px'><div id=d a=1 b=2 style='display:none'><span>x</span>y</div>"
         "<input id=cb type=checkbox checked><button id=bt disabled>B</button><input id=t value=hello>"
         "<select id=s><option value=1>a<option selected>b</select><input id=n type=number value=42></body>");
  ui::Element *d = p.el("#d");
  // Only elements count as children: the text "y" beside the span does not.
  EXPECT_EQ(p.engine.childCount(d), 1);
  EXPECT_EQ(p.engine.child(d, 0)->tag, "span");
  EXPECT_EQ(p.engine.parent(d)->tag, "body");
  // The attributes are id, a, b and style, in the order written; the index is zero-based, so 2 is
  // b.
  EXPECT_EQ(p.engine.attributeCount(d), 4);
  std::string n, v;
  ASSERT_TRUE(p.engine.nthAttribute(d, 2, n, v));
  EXPECT_EQ(n + "=" + v, "b=2");
  ASSERT_TRUE(p.engine.getAttribute(d, "A", v)); // HTML attribute names ignore case
  EXPECT_EQ(v, "1");
  p.engine.setAttribute(d, "onClickEvent", "e");
  EXPECT_NE(p.engine.getHtml(d, true).find(" onclickevent=\"e\">"), std::string::npos);
  // Text is gathered from all descendants in order, "x" from the span and then "y", even though
  // the div is not displayed.
  EXPECT_EQ(p.engine.getText(d), "xy");
  // The span has no style of its own; it is invisible because its parent is not displayed.
  EXPECT_FALSE(p.engine.isVisible(p.engine.child(d, 0)));
  EXPECT_TRUE(p.engine.isVisible(p.el("#t")));
  // The minimum size comes from the body's inline style, whether or not a space follows the colon.
  EXPECT_EQ(p.engine.minWidth(), 640);
  EXPECT_EQ(p.engine.minHeight(640), 480);

  // Compared as a whole, so a state bit beyond the expected one fails too.
  EXPECT_EQ(p.engine.getState(p.el("#cb")), uint32_t(ui::STATE_CHECKED));
  EXPECT_EQ(p.engine.getState(p.el("#bt")), uint32_t(ui::STATE_DISABLED));
  static const struct
  {
    const char *id;
    ui::ControlType ctl;
    ui::ValueType type;
    const char *text;
  } VALUES[] = {
    {"#cb", ui::CTL_CHECKBOX, ui::T_BOOL, "1"},
    {"#bt", ui::CTL_BUTTON, ui::T_STRING, "B"},
    {"#t", ui::CTL_EDIT, ui::T_STRING, "hello"},
    {"#s", ui::CTL_SELECT_SINGLE, ui::T_STRING, "b"},
    {"#n", ui::CTL_NUMERIC, ui::T_INT, "42"},
    {"#d", ui::CTL_NO, ui::T_STRING, "xy"},
  };
  // Strings are compared as they are, other types through their integer: the checked box gives
  // "1". The select gives "b", the text of the selected option, since that option has no value
  // attribute.
  for (const auto &c : VALUES)
  {
    SCOPED_TRACE(c.id);
    ui::Value val = p.engine.getValue(p.el(c.id));
    EXPECT_EQ(p.engine.controlType(p.el(c.id)), c.ctl);
    EXPECT_EQ(val.type, c.type);
    EXPECT_EQ(val.type == ui::T_STRING ? val.s : std::to_string(val.i), c.text);
  }
  // Writing a checkbox's value is the same as changing its checked state.
  p.engine.setValue(p.el("#cb"), ui::Value::ofBool(false));
  EXPECT_EQ(p.engine.getState(p.el("#cb")), 0u);
  // A number written to a text input reads back as that number.
  p.engine.setValue(p.el("#t"), ui::Value::ofFloat(2.5));
  EXPECT_EQ(p.engine.getValue(p.el("#t")).f, 2.5);
}

TEST(Engine, BehavioursAttachFromStyleSheetRulesAndDetachWithTheirElements)
{
  // The sheet names .b twice, once inside @media, and ends in the middle of its p rule, which must
  // still count. The link to never.css gets no answer and must not hold the rest back.
  Page p("<head><link rel=stylesheet href='a.css'><link rel=stylesheet href='never.css'><img src='i.png'>"
         "<style>#x { behavior: known other }</style></head><body><div id=x></div><div id=y class=b></div></body>",
    {{"a.css", "/* c */ @media screen { .b { behavior: known } } .b { color: red; behavior: known; } p { behavior: known"}});
  EXPECT_EQ(p.host.asked, (std::vector<std::string>{"a.css", "never.css", "i.png"}));
  EXPECT_EQ(p.behavior.take(), "attached x; attached y");
  // x asks for both names of its rule in order; y asks once although two rules name a behaviour
  // for it.
  EXPECT_EQ(p.host.behaviorsAsked, (std::vector<std::string>{"known", "other", "known"}));
  // Rules apply to elements added later: the new paragraph gets its behaviour from the unfinished
  // p rule.
  p.engine.setHtml(p.el("body"), "<p id=new></p>", 14, ui::SIH_APPEND_AFTER_LAST);
  EXPECT_EQ(p.behavior.take(), "attached new");
  p.engine.setHtml(p.el("#y"), "<i></i>", 7, ui::SOH_REPLACE);
  EXPECT_EQ(p.behavior.take(), "detached y");
  const char *other = "<p>other page</p>";
  // A new page takes the old elements and the old style sheets with it, so its own paragraph
  // attaches nothing.
  p.engine.loadHtml(other, strlen(other));
  EXPECT_EQ(p.behavior.take(), "detached x; detached new");
}

TEST(Engine, TimersRunOnTheTestClockWhileTheirHandlerKeepsThem)
{
  Page p("<style>div { behavior: known }</style><div id=a></div><div id=b></div>");
  p.behavior.engine = &p.engine;
  // Drops the "attached" lines of the load.
  p.behavior.take();
  p.engine.setTimer(p.el("#a"), 15000, 102);
  p.engine.setTimer(p.el("#b"), 10000, 7);
  p.driver.advance(9999);
  EXPECT_EQ(p.behavior.take(), "");
  // The clock reaches 9999 + 20001 = 30000, and a timer due exactly at the end still runs. Each
  // timer starts again from its own due time, so b runs at 10000, 20000 and 30000, a at 15000 and
  // 30000; when both are due together, a comes first.
  p.driver.advance(20001);
  EXPECT_EQ(p.behavior.take(), "timer 7 b @10000; timer 102 a @15000; timer 7 b @20000; timer 102 a @30000; timer 7 b @30000");
  p.behavior.keepTimers = false; // the next run of each ends it
  p.driver.advance(100000);
  EXPECT_EQ(p.behavior.take(), "timer 7 b @40000; timer 102 a @45000");
  p.engine.setTimer(p.el("#a"), 1000, 102);
  p.engine.setHtml(p.el("body"), "", 0, ui::SIH_REPLACE_CONTENT); // its element goes, and the timer with it
  p.driver.advance(5000);
  EXPECT_EQ(p.behavior.take(), "detached a; detached b");
  // Sum of all the steps, 9999 + 20001 + 100000 + 5000: the clock moves on in full even when no
  // timer is left.
  EXPECT_EQ(p.engine.now(), 135000u);
}

TEST(Engine, DriverGesturesRaiseTheSdkEventSequence)
{
  // In the mouse lines, 0 enters an element, 1 leaves it, 2 moves, 4 presses, 3 releases and 255
  // clicks; the number after the slash is the button. Entering goes from html inwards, leaving
  // from the innermost out, and elements that hold both the old and the new place are not left.
  // Enabled buttons, checkboxes and options raise a behaviour event in place of the 255. Typing
  // clicks the field first and reports one change for the whole text.
  static const struct
  {
    const char *name;
    void (*gesture)(ui::Driver &);
    const char *events;
  } CASES[] = {
    {"click on text in a div", [](ui::Driver &d) { d.click("#s"); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 d; mouse 0/0 s; mouse 2/0 s; mouse 4/1 s; mouse 3/1 s; mouse 255/1 s"},
    {"moving on", [](ui::Driver &d) { d.hover(d.find("#s")); d.hover(d.find("#b")); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 d; mouse 0/0 s; mouse 2/0 s; mouse 1/0 s; mouse 1/0 d; mouse 0/0 b; mouse 2/0 b"},
    {"right click", [](ui::Driver &d) { d.click(d.find("#s"), ui::PROP_MOUSE_BUTTON); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 d; mouse 0/0 s; mouse 2/0 s; mouse 4/2 s; mouse 3/2 s; mouse 255/2 s"},
    {"button", [](ui::Driver &d) { d.click("#b"); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 b; mouse 2/0 b; mouse 4/1 b; mouse 3/1 b; behavior 0 b b"},
    {"disabled button", [](ui::Driver &d) { d.click("#off"); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 off; mouse 2/0 off; mouse 4/1 off; mouse 3/1 off; mouse 255/1 off"},
    {"checkbox", [](ui::Driver &d) { d.click("#c"); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 c; mouse 2/0 c; mouse 4/1 c; mouse 3/1 c; behavior 2 c c"},
    {"option", [](ui::Driver &d) { d.click("#o2"); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 sel; mouse 0/0 o2; mouse 2/0 o2; mouse 4/1 o2; mouse 3/1 o2; behavior 5 o2 sel"},
    {"text input takes the focus without a request",
      [](ui::Driver &d) { d.click("#t"); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 t; mouse 2/0 t; mouse 4/1 t; focus 2 t; mouse 3/1 t; mouse 255/1 t"},
    {"typing", [](ui::Driver &d) { d.type(d.find("#t"), "abc"); },
      "mouse 0/0 html; mouse 0/0 body; mouse 0/0 t; mouse 2/0 t; mouse 4/1 t; focus 2 t; mouse 3/1 t; mouse 255/1 t; behavior 4 t t"},
    {"programmatic focus asks first", [](ui::Driver &d) { d.focus(d.find("#t")); }, "focus 4 t; focus 2 t"},
    {"tab asks to advance", [](ui::Driver &d) { d.tab(); }, "focus 5 b; focus 2 b"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // A new page for each row, so no hover, focus or checked state is carried over.
    Page p("<div id=d><span id=s>x</span></div><button id=b>b</button><button id=off disabled>o</button>"
           "<input id=c type=checkbox><select id=sel><option id=o1>1<option id=o2 value=two>2</select><input id=t>");
    c.gesture(p.driver);
    EXPECT_EQ(p.window.take(), c.events);
  }
  // The rows above check events; this page checks what the same gestures leave behind.
  Page p("<input id=c type=checkbox><select id=sel><option id=o1>1<option id=o2 value=two>2</select><input id=t>");
  p.driver.click("#c");
  p.driver.click("#o2");
  p.driver.type(p.el("#t"), "typed");
  EXPECT_EQ(p.engine.getState(p.el("#c")), uint32_t(ui::STATE_CHECKED));
  // The option's value attribute wins over its text, which is "2".
  EXPECT_EQ(p.engine.getValue(p.el("#sel")).s, "two");
  EXPECT_EQ(p.engine.getValue(p.el("#t")).s, "typed");
  EXPECT_EQ(p.engine.focused(), p.el("#t"));
}

TEST(Engine, CancelledFocusRequestsKeepTheFocusButAClickStillFocuses)
{
  Page p("<input id=a><input id=b>");
  p.window.cancelFocus = true;
  // The recorder refuses the request, and the driver reports that as false.
  EXPECT_FALSE(p.driver.focus(p.el("#a")));
  EXPECT_FALSE(p.driver.tab());
  EXPECT_EQ(p.engine.focused(), nullptr);
  // A click raises no request, only the notice of the new focus, so the recorder has nothing to
  // refuse.
  p.driver.click("#a");
  EXPECT_EQ(p.engine.focused(), p.el("#a"));
  EXPECT_FALSE(p.driver.focus(p.el("#b")));
  EXPECT_EQ(p.engine.focused(), p.el("#a"));
  // A state write moves the focus with nobody asked.
  p.window.take();
  // cancelFocus is still on, so the move succeeds only because no request is raised; the empty log
  // below confirms it.
  p.engine.setState(p.el("#b"), ui::STATE_FOCUS, 0);
  EXPECT_EQ(p.engine.focused(), p.el("#b"));
  EXPECT_EQ(p.engine.getState(p.el("#a")) & ui::STATE_FOCUS, 0u);
  EXPECT_EQ(p.window.take(), "");
}

TEST(Engine, ElementAtAPointIsTheDeepestVisibleBoxThere)
{
  Page p("<div id=outer><span id=inner>x</span></div><div id=hidden style='visibility:hidden'></div>");
  // Boxes are set by hand as left, top, right, bottom: the inner one ends at 20, where a width of
  // 20 would end at 30. The hidden box comes last and covers both tested points inside, yet must
  // be passed over.
  p.engine.setBox(p.el("#outer"), {0, 0, 100, 100});
  p.engine.setBox(p.el("#inner"), {10, 10, 20, 20});
  p.engine.setBox(p.el("#hidden"), {0, 0, 50, 50});
  EXPECT_EQ(p.engine.elementAt(15, 15), p.el("#inner"));
  EXPECT_EQ(p.engine.elementAt(5, 5), p.el("#outer"));
  // No box was given to html or body, so outside the div there is nothing to hit.
  EXPECT_EQ(p.engine.elementAt(200, 5), nullptr);
  ui::Rect r;
  ASSERT_TRUE(p.engine.location(p.el("#inner"), ui::ROOT_RELATIVE, r));
  EXPECT_EQ(r.right, 20);
  // A click by coordinates finds its element by the same boxes.
  EXPECT_TRUE(p.driver.clickAt(15, 15));
  EXPECT_NE(p.window.take().find("mouse 255/1 inner"), std::string::npos);
}

TEST(Engine, BadInputNeitherCrashesNorHangs)
{
  // A hundred thousand elements open at once, more than the parser keeps open.
  std::string deep;
  for (int i = 0; i < 100000; i++)
    deep += "<div>";
  std::string hugeAttr = "<p title='" + std::string(4 << 20, 'x') + "'>t</p>";
  // Bytes that are not valid UTF-8, which must neither fail the load nor upset the later steps.
  std::string badUtf8 = "<p>\xff\xfe\xc3(\xed\xa0\x80\xf4\x90\x80\x80</p>";
  for (const std::string *page : {&deep, &hugeAttr, &badUtf8})
  {
    Page p(page->c_str());
    std::vector<ui::Element *> all;
    // The "*" in the list makes the result hold every element, so its size measures the whole
    // tree.
    ASSERT_TRUE(p.engine.select(nullptr, "div div div p, *", all));
    // The parser's time grows with the square of the depth: a deeper page is cut.
    EXPECT_LE(all.size(), size_t(ui::MAX_OPEN_ELEMENTS) + 4);
    // Each descendant step could try every ancestor for every path.
    std::string chain = "p ";
    // The deep page holds no p, so the chain of divs can never be completed, and a matcher that
    // retries every combination of ancestors would not finish.
    for (int i = 0; i < 40; i++)
      chain += "div ";
    ASSERT_TRUE(p.engine.select(nullptr, (chain + "div").c_str(), all));
    EXPECT_FALSE(p.engine.getHtml(p.engine.root(), true).empty());
    // Parses the same input again as a fragment inside the loaded page; only its return matters
    // here.
    p.engine.setHtml(p.engine.root(), page->data(), page->size(), ui::SIH_APPEND_AFTER_LAST);
  }
  // The second rule has no readable selector and must be dropped whole: had it been applied to the
  // div, "known" would be among the names asked for.
  Page p("<link rel=stylesheet href=lost.css><style>div { behavior: nobody; } ]]} { behavior: known }</style><div id=d>");
  EXPECT_EQ(p.host.asked, std::vector<std::string>{"lost.css"});
  EXPECT_EQ(p.host.behaviorsAsked, std::vector<std::string>{"nobody"});
  EXPECT_TRUE(p.el("#d")->behaviors.empty());
  std::vector<ui::Element *> none;
  // Malformed calls are refused with false: a selector ending in a combinator, replacing the root
  // itself, and a place for the markup that is not a known one.
  EXPECT_FALSE(p.engine.select(nullptr, "div >", none));
  EXPECT_FALSE(p.engine.setHtml(p.engine.root(), "x", 1, ui::SOH_REPLACE));
  EXPECT_FALSE(p.engine.setHtml(p.el("#d"), "x", 1, 9));
}
