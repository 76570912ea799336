// Page events to script events, window dragging, focus, and the behaviours.
#include "window_fixture.h"

#include <osApiWrappers/kvl_shellExecute.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Checks how input on a page becomes script events, window moves, focus changes and the work of
// attached behaviours. Elements name their script events in attributes such as onClickEvent;
// subscribed listeners log those names, and a test compares the log after a gesture. The carousel
// and slide tests do not wait for real time: they move the page's clock or a fake tick counter by
// hand to just before and just after a change. The tick source is shared by the whole program, so
// a test that replaces it puts it back at its end.
const char *EVENTS_PAGE = R"(<body style='width:300px;height:200px'>
<div id=card onClickEvent=card onMouseEnterEvent=enter onMouseLeaveEvent=leave onMouseMoveEvent=move><span id=s>t</span></div>
<div id=outer onClickEvent=outer><div id=inner onClickEvent=inner><b id=deep>x</b></div></div>
<div id=plain>p</div><div id=quiet onMouseDownEvent=nobody>q</div>
<button id=b onClickEvent=button onMouseUpEvent=up onMouseDownEvent=down>b</button>
<input id=cb type=checkbox onChangeEvent=toggled>
<select id=sel onChangeEvent=chosen><option id=o1>1<option id=o2>2</select>
<select id=sel2><button id=inselect>i</button></select>
<input id=t onChangeEvent=edited></body>)";

// The outer function is called at once with `e`, so each subscriber keeps the name it was made
// with. "nobody" is left out on purpose of this list: #quiet names an event that has no listener.
const char *LISTENERS = R"(
  foreach (e in ["card", "enter", "leave", "move", "outer", "inner", "button", "up", "down", "toggled", "chosen", "edited"])
    eb.subscribe(e, (@(name) @(_) ::log.append(name))(e))
)";
} // namespace

TEST_F(WindowTest, PageEventsBecomeScriptEvents)
{
  openPage(EVENTS_PAGE);
  ASSERT_EQ(run(LISTENERS), "");
  // The span #s has no events of its own, so a click on it goes to the nearest ancestor that names
  // one. A move counts only on the div itself, which is why the first row has no "move" and the
  // second has. A right click enters the div but sends no click event.
  static const struct
  {
    const char *name;
    void (*gesture)(ui::Driver &);
    const char *events;
  } CASES[] = {
    {"click on text inside a div", [](ui::Driver &d) { d.click("#s"); }, "enter card"},
    {"moving over the div itself", [](ui::Driver &d) { d.hover(d.find("#card")); }, "enter move"},
    {"nearest ancestor only", [](ui::Driver &d) { d.click("#deep"); }, "inner"},
    {"right click", [](ui::Driver &d) { d.click(d.find("#s"), ui::PROP_MOUSE_BUTTON); }, "enter"},
    {"leaving", [](ui::Driver &d) { d.hover(d.find("#s")); d.hover(d.find("#plain")); }, "enter leave"},
    {"button", [](ui::Driver &d) { d.click("#b"); }, "down up button"},
    {"checkbox", [](ui::Driver &d) { d.click("#cb"); }, "toggled"},
    {"option", [](ui::Driver &d) { d.click("#o2"); }, "chosen"},
    {"text input edit", [](ui::Driver &d) { d.type(d.find("#t"), "x"); }, "edited"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // A fresh page for each row clears the hover, check marks and typed text of the row before,
    // which would change what the next gesture sends.
    ASSERT_TRUE(window->loadSkin("main.html"));
    ui::Driver d(page());
    c.gesture(d);
    EXPECT_EQ(takeLog(), c.events);
  }
  // An editable select's caption is no parsed markup: the select makes it.
  ui::Element *caption = page().createElement("caption", "c");
  // The caption names no event itself, so the "chosen" expected below comes from the select that
  // holds it.
  ASSERT_TRUE(page().insertElement(caption, el("#sel"), 0));
  ui::Driver(page()).type(caption, "x");
  EXPECT_EQ(takeLog(), "chosen");
}

TEST_F(WindowTest, WithoutListenersNothingIsSentAndTheEngineKeepsTheEvent)
{
  openPage(EVENTS_PAGE);
  // The same click is dispatched twice. The return value tells whether the event was taken: false
  // while nobody listens, true once a listener exists.
  ui::MouseParams p{ui::MOUSE_CLICK, el("#s"), 0, 0, ui::MAIN_MOUSE_BUTTON};
  EXPECT_FALSE(page().dispatchMouse(p));
  ASSERT_EQ(run(LISTENERS), "");
  EXPECT_TRUE(page().dispatchMouse(p));
  EXPECT_EQ(takeLog(), "card");
}

TEST_F(WindowTest, APressOutsideControlsDragsTheWindow)
{
  openPage(EVENTS_PAGE);
  ASSERT_EQ(run(LISTENERS), "");
  ui::Driver d(page());
  // A press drags only where nothing else could want it. #inselect is a button within a select,
  // and #quiet is a plain div whose mouse-down attribute is enough to prevent the drag, even
  // without a listener.
  static const struct
  {
    const char *target;
    bool drags;
  } PRESSES[] = {{"#plain", true}, {"#b", false}, {"#inselect", false}, {"#t", false}, {"#quiet", false}, {"#cb", false}};
  for (const auto &p : PRESSES)
  {
    d.mouse(el(p.target), ui::MOUSE_DOWN, ui::MAIN_MOUSE_BUTTON);
    EXPECT_EQ(app_event_handler().dragging(), p.drags) << p.target;
    // Ends a drag the press may have begun, so the next row starts from a window at rest.
    app_wnd_proc(WM_LBUTTONUP, 0, 0);
  }
  // The window moves by as much as the cursor does after the press: from 10,10 to 25,5 is 15 to
  // the right and 5 up, wherever the window stood.
  window_record().cursorX = 10;
  window_record().cursorY = 10;
  int x = window_record().x, y = window_record().y;
  d.mouse(el("#plain"), ui::MOUSE_DOWN, ui::MAIN_MOUSE_BUTTON);
  EXPECT_TRUE(window_record().capture);
  window_record().cursorX = 25;
  window_record().cursorY = 5;
  app_wnd_proc(WM_MOUSEMOVE, 0, 0);
  EXPECT_EQ(window_record().x, x + 15);
  EXPECT_EQ(window_record().y, y - 5);
  // The release comes through the page this time, not as a window message, and must end the drag
  // and give up the capture just the same.
  d.mouse(el("#plain"), ui::MOUSE_UP, ui::MAIN_MOUSE_BUTTON);
  EXPECT_FALSE(app_event_handler().dragging());
  EXPECT_FALSE(window_record().capture);
}

TEST_F(WindowTest, ButtonsGiveTheirFocusToAHiddenElementAndFocusRequestsAreRefused)
{
  openPage(EVENTS_PAGE);
  ui::Driver d(page());
  d.click("#t");
  EXPECT_EQ(page().focused(), el("#t"));
  // The click takes the focus from the text field and gives it to an input that the page's markup
  // does not have, placed as the first child of the root. Later clicks on controls reuse that same
  // element.
  d.click("#b");
  ui::Element *sink = page().focused();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->tag, "input");
  EXPECT_EQ(page().child(page().root(), 0), sink);
  d.click("#cb");
  EXPECT_EQ(page().focused(), sink);
  // Both a direct request and the Tab key are refused, so the focus stays on the hidden input.
  EXPECT_FALSE(d.focus(el("#t")));
  EXPECT_FALSE(d.tab());
  EXPECT_EQ(page().focused(), sink);
  // A new page has no sink until a button is clicked.
  ASSERT_TRUE(window->loadSkin("main.html"));
  ui::Driver(page()).click("#b");
  EXPECT_EQ(page().focused()->tag, "input");
}

namespace
{
// The process id in the name keeps test processes running side by side from writing to one file;
// the static keeps the name the same for every call.
std::string opened_file()
{
  static std::string f = testing::TempDir() + "opened_" + std::to_string(getpid());
  return f;
}
} // namespace

TEST_F(WindowTest, ExternalLinksOpenOnlyWebAddressesAndOnlyAfterAPressOnThem)
{
  std::string opener = testing::TempDir() + "opener_" + std::to_string(getpid()) + ".sh";
  {
    std::ofstream s(opener);
    // Each argument is written with a '|' after it, so an address split at its blank or cut at its
    // semicolon would show up as different text in the file.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> " << opened_file() << "; done\n";
  }
  chmod(opener.c_str(), 0755);
  // The opener appends, so a file left from an earlier run has to go first.
  unlink(opened_file().c_str());
  set_shell_open_program(opener.c_str());
  openPage("<style>a { behavior: ext_href }</style><a id=web href='https://example.com/a b?x=1;rm -rf'>w</a>"
           "<a id=file href='file:///bin/sh'>f</a><a id=local href='/usr/bin/xterm'>l</a><a id=caps href='HTTP://x.org'>c</a>");
  ui::Driver d(page());
  // Of these four clicks only #web and #caps may open: a file URL and a bare path are no web
  // addresses, while the scheme counts in capitals too.
  for (const char *a : {"#web", "#file", "#local", "#caps"})
    d.click(a);
  // Press and release on different elements make no click on a link. This page has no #plain, so
  // the second press falls back to the root.
  d.mouse(el("#web"), ui::MOUSE_DOWN, ui::MAIN_MOUSE_BUTTON);
  d.mouse(el("#file"), ui::MOUSE_UP, ui::MAIN_MOUSE_BUTTON);
  d.mouse(el("#plain") ? el("#plain") : page().root(), ui::MOUSE_DOWN, ui::MAIN_MOUSE_BUTTON);
  d.mouse(el("#caps"), ui::MOUSE_UP, ui::MAIN_MOUSE_BUTTON);
  set_shell_open_program(nullptr);
  // The opener runs on its own; wait for both to have written.
  std::string got;
  // Waits up to about 5 seconds, 500 turns of 10 ms, and stops early once two separators are
  // there, one for each expected address.
  for (int i = 0; i < 500 && std::count(got.begin(), got.end(), '|') < 2; i++)
  {
    usleep(10000);
    std::ifstream in(opened_file());
    std::stringstream s;
    s << in.rdbuf();
    got = s.str();
  }
  usleep(100000); // a third opener, were there one, would have written by now
  std::ifstream in(opened_file());
  std::stringstream s;
  s << in.rdbuf();
  got = s.str();
  // The two openers are separate processes, so either may write first.
  EXPECT_TRUE(got == "https://example.com/a b?x=1;rm -rf|HTTP://x.org|" || got == "HTTP://x.org|https://example.com/a b?x=1;rm -rf|") << got;
  unlink(opened_file().c_str());
  unlink(opener.c_str());
}

TEST_F(WindowTest, TheCarouselRotatesEveryFifteenSecondsAndSwapsInScriptMarkup)
{
  openPage("<style>#c { behavior: carousel }</style><div id=c><i id=a></i><i id=b></i></div>");
  // Lists the children by id, or by tag where there is none, and puts a star after the current
  // one: "a* b " means that a is shown.
  auto current = [&] {
    std::string s;
    for (int i = 0; i < page().childCount(el("#c")); i++)
    {
      ui::Element *c = page().child(el("#c"), i);
      s += c->attr("id") ? *c->attr("id") : c->tag;
      s += page().getState(c) & ui::STATE_CURRENT ? "* " : " ";
    }
    return s;
  };
  EXPECT_EQ(current(), "a* b ");
  page().advanceClock(14999);
  EXPECT_EQ(current(), "a* b ");
  page().advanceClock(1);
  EXPECT_EQ(current(), "a b* ");
  // New markup is not shown at once. At the next turn it replaces the old children except b, the
  // one being left, giving "b n1* n2 "; the turn after that removes b as well.
  ASSERT_EQ(run("aw.updateCarousel(\"<i id=n1></i><i id=n2></i>\")"), "");
  EXPECT_EQ(current(), "a b* ");
  page().advanceClock(15000);
  EXPECT_EQ(current(), "b n1* n2 ");
  page().advanceClock(15000);
  EXPECT_EQ(current(), "n1 n2* ");
  page().advanceClock(15000);
  EXPECT_EQ(current(), "n1* n2 ");
  // A rebuild re-queues the markup, which then applies at once.
  app_wnd_proc(WM_DPICHANGED, 0, 0);
  // The rebuilt page starts with its own a and b, a being current. The queued markup then replaces
  // b and keeps a as the slide being left.
  EXPECT_EQ(current(), "a n1* n2 ");
}

namespace
{
// At namespace level so that the tick sources, lambdas without captures, can read it. It counts
// milliseconds in 32 bits and wraps to zero.
uint32_t fake_tick = 0;
}

TEST_F(WindowTest, SlideShowsKeepTheirOwnPaceAndShareTheSlideIndex)
{
  fake_tick = 0xFFFFFFFFu - 1000; // the counter wraps during the test
  slides_set_tick_source([] { return fake_tick; });
  // The first slide of x has a time of its own, 500 ms, which overrides the 1m30s that its show
  // sets for the others.
  openPage("<style>.s { behavior: slides }</style><div class=s id=x slide_time='1m30s'><i slide_time='500ms'></i><i></i><i></i></div>"
           "<div class=s id=y slide_time='90'><i></i><i></i><i></i></div>");
  auto on = [&](const char *id, int i) { return (page().getState(page().child(el(id), i)) & ui::STATE_CURRENT) != 0; };
  EXPECT_TRUE(on("#x", 0));
  EXPECT_TRUE(on("#y", 0));
  fake_tick += 499;
  slides_tick();
  EXPECT_TRUE(on("#x", 0));
  fake_tick += 2; // 501 ms, across the wrap of the counter
  slides_tick();
  EXPECT_FALSE(on("#x", 0));
  EXPECT_TRUE(on("#x", 1));
  // y's bare number is no duration: it takes 10 s, and moves on from the
  // index x left, to its third slide.
  fake_tick += 9499;
  // 501 + 9499 is exactly 10000 ms since the start, and y still waits: a slide changes once its
  // time has been exceeded, here at 10001. The counter has wrapped to 8999 by now, so the elapsed
  // time must come from an unsigned difference.
  slides_tick();
  EXPECT_FALSE(on("#y", 2));
  fake_tick += 1;
  slides_tick();
  EXPECT_TRUE(on("#y", 2));
  EXPECT_TRUE(on("#x", 1)); // x keeps its 90 s
  // After clearing, even 1000000 ms, far more than x's 90000, must change nothing: the shows are
  // no longer driven by the tick.
  slides_clear();
  fake_tick += 1000000;
  slides_tick();
  EXPECT_TRUE(on("#x", 1));
  EXPECT_FALSE(on("#x", 2));
  slides_set_tick_source(nullptr);
}

TEST_F(WindowTest, WindowTimersKeepTheEnginesElementTimersAtThePageClock)
{
  fake_tick = 0xFFFFFFFFu - 5000; // the counter wraps during the test
  slides_set_tick_source([] { return fake_tick; });
  openPage("<style>#c { behavior: carousel }</style><div id=c><i id=a></i><i id=b></i></div>");
  auto shown = [&] { return page().getState(el("#b")) & ui::STATE_CURRENT ? "b" : "a"; };
  // The counter wraps on the way and stands at 9998, yet the page's clock must count 14999 ms, one
  // short of the carousel's turn.
  fake_tick += 14999;
  app_wnd_proc(WM_TIMER, WATCHDOG_TIMER, 0);
  EXPECT_STREQ(shown(), "a");
  fake_tick += 1;
  EXPECT_STREQ(shown(), "a"); // time alone moves nothing: the window's timer does
  app_wnd_proc(WM_TIMER, SCRIPT_TICK_TIMER, 0);
  EXPECT_STREQ(shown(), "b");
  slides_set_tick_source(nullptr);
}

TEST_F(WindowTest, UnknownBehavioursAndModuleIconsAttachNothing)
{
  openPage("<style>i { behavior: exe_res } p { behavior: nosuch }</style>"
           "<i id=a type=icon res=IDI_ASTERISK></i><i id=b type=module_icon module=libc.so.6 res=1></i><p id=p></p>");
  // IDI_ASTERISK and IDI_INFORMATION name the same system icon, and the cache holds it under the
  // second name.
  EXPECT_TRUE(exe_resource_cached("icon:IDI_INFORMATION"));
  EXPECT_TRUE(el("#p")->behaviors.empty());
  // Behaviour names are matched with their case, so the capital letter finds no factory.
  EXPECT_EQ(find_behavior_factory("Carousel"), nullptr);
  EXPECT_NE(find_behavior_factory("carousel"), nullptr);
  // The key joins the module and the resource number; an icon asked from a module must leave no
  // entry under it.
  EXPECT_FALSE(exe_resource_cached("icon:libc.so.6,1"));
}
