// Updates made while no page exists, and the rebuild of a live page.
#include "window_fixture.h"

namespace
{
// The two paragraphs share a class, so one selector update has to reach both.
const char *CACHE_PAGE = "<body style='width:300px;height:200px'><div id=t>old</div><input id=c type=checkbox>"
                   "<p class=sel id=p1>1</p><p class=sel id=p2>2</p><input id=v></body>";
} // namespace

// Each case runs in background mode (no page), then the page is created:
// `pending` is what the scripts read before, `dom` what the page shows after.
TEST_F(WindowTest, UpdatesBeforeThePageExistsReachIt)
{
  // Repeating attribute `a` moves it behind `b`, so the markup shows b="2" before a="3". Before a
  // page exists, sc.exists answers true for an id that an update has named. It is false in the
  // last case, where only the selector "p.sel" was named and not `t`.
  static const struct
  {
    const char *name, *script, *reads, *pending, *selector, *dom;
  } CASES[] = {
    {"last text wins", "sc.setText(\"t\", \"a\"); sc.setText(\"t\", \"b\"); sc.setText(\"t\", \"c\")", "sc.exists(\"t\")",
      "true", "#t", "<div id=\"t\">c</div>"},
    {"check then uncheck", "sc.check(\"c\"); sc.uncheck(\"c\")", "sc.isChecked(\"c\")", "false", "#c",
      "<input id=\"c\" type=\"checkbox\">"},
    {"two attributes, one twice", "sc.setAttribute(\"t\", \"a\", \"1\"); sc.setAttribute(\"t\", \"b\", \"2\"); sc.setAttribute(\"t\", \"a\", \"3\")",
      "sc.exists(\"t\")", "true", "#t", "<div id=\"t\" b=\"2\" a=\"3\">old</div>"},
    {"value of any type", "sc.setValue(\"v\", 5); sc.setValue(\"v\", \"text\")", "sc.getValue(\"v\", 0)", "text", "#v",
      "<input id=\"v\">"},
    {"never set", "", "sc.getValue(\"nobody\", 7)", "7", "#t", "<div id=\"t\">old</div>"},
    {"hidden by style", "sc.hide(\"t\")", "sc.isVisible(\"t\")", "false", "#t",
      "<div id=\"t\" style=\"visibility: hidden;\">old</div>"},
    {"selector target", "sc.disable(\"p.sel\")", "sc.exists(\"t\")", "false", "#p2", "<p class=\"sel\" id=\"p2\">2</p>"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // Every case needs an empty cache, a new window and no current page. Otherwise its calls would
    // go to the page of the case before and nothing would be pending.
    sciter_cache().clear();
    window = std::make_unique<AppWindow>(&files);
    window_record() = WindowRecord();
    page::set_current(nullptr);
    ASSERT_EQ(run(c.script), "");
    EXPECT_EQ(eval(c.reads), c.pending);
    files.files["main.html"] = CACHE_PAGE;
    ASSERT_TRUE(window->create(true, nullptr, "Launcher", 100, 100, "main.html"));
    // create is called without initSciter, so the page is made here, and the queued updates have
    // to arrive with it. The count of 0 below shows that none is left waiting.
    ASSERT_TRUE(create_ui());
    EXPECT_EQ(page().getHtml(el(c.selector), true), c.dom);
    EXPECT_EQ(sciter_cache().pendingCount(), 0u);
  }
  // The window of the last case is still open. Its selector matched both paragraphs, and the state
  // does not show in the markup compared above.
  EXPECT_EQ(page().getState(el("#p1")), uint32_t(ui::STATE_DISABLED));
}

// In background mode nothing bounds how often scripts repeat an update.
TEST_F(WindowTest, RepeatedStateChangesAndActionsStayOnePendingRecordPerTarget)
{
  // The checks, unchecks, disables and the final enable of `c` fold into one state record, and the
  // repeated action on `t` into another, hence the 2 below.
  ASSERT_EQ(run("for (local i = 0; i < 1000; i++) { sc.check(\"c\"); sc.uncheck(\"c\"); sc.disable(\"c\"); sc.hidePartialOverflow(\"t\") }"
                "sc.enable(\"c\")"),
    "");
  EXPECT_EQ(sciter_cache().pendingCount(), 2u);
  EXPECT_EQ(eval("sc.getControlState(\"c\")"), "0");
  EXPECT_EQ(eval("sc.isChecked(\"c\")"), "false");
  // In the third pair, starting from 0, the first change gives 0x41 and the second sets 0x80 and
  // clears 0x1, which leaves 0xC0. In the fourth pair the same bits are set and cleared, and the
  // clear wins.
  static const struct
  {
    uint32_t set1, clear1, set2, clear2;
  } PAIRS[] = {{0x40, 0, 0, 0x40}, {0, 0x40, 0x40, 0}, {0x41, 0x80, 0x80, 0x1}, {0xFF, 0xFF, 0x0F, 0}, {0, 0, 0, 0}};
  // The folded record does to every start state what the two did.
  for (const auto &p : PAIRS)
    for (uint32_t start : {0u, 0x40u, 0xFFu, 0x81u})
    {
      sciter_cache().clear();
      // This first record sets or clears all 32 bits, so the pending state is fully known before
      // the two changes under test are folded in.
      sciter_cache().add2Int(UPD_STATE, "x", start, ~start);
      sciter_cache().add2Int(UPD_STATE, "x", p.set1, p.clear1);
      sciter_cache().add2Int(UPD_STATE, "x", p.set2, p.clear2);
      // Within one record the set is applied before the clear, and the second record works on the
      // result of the first.
      uint32_t want = (((start | p.set1) & ~p.clear1) | p.set2) & ~p.clear2;
      EXPECT_EQ(sciter_cache().pendingState("x"), want) << start << " " << p.set1 << " " << p.clear1;
      EXPECT_EQ(sciter_cache().pendingCount(), 1u);
    }
}

TEST_F(WindowTest, ADpiChangeRebuildsThePageWithItsTextsStatesAndSelectorTargets)
{
  openPage(CACHE_PAGE);
  ASSERT_EQ(run("sc.setText(\"t\", \"kept\"); sc.check(\"c\"); sc.setAttribute(\".sel\", \"title\", \"both\");"
                "sc.setStyleAttribute(\"p.sel\", \"color\", \"red\"); sc.disable(\"#p2\"); sc.setValue(\"v\", \"typed\")"),
    "");
  page().setState(el("#c"), ui::STATE_HOVER, 0); // a remembered target's whole state is carried over
  // The old root is only compared afterwards and not followed, since the rebuild replaces the page
  // it belongs to.
  ui::Element *oldRoot = page().root();
  app_wnd_proc(WM_DPICHANGED, 0, 0);
  ASSERT_NE(page().root(), oldRoot);
  EXPECT_EQ(page().getText(el("#t")), "kept");
  EXPECT_EQ(page().getState(el("#c")), uint32_t(ui::STATE_CHECKED | ui::STATE_HOVER));
  // The attribute was set through ".sel" and the style through "p.sel", so both paragraphs must
  // have both values on the new page.
  for (const char *p : {"#p1", "#p2"})
  {
    std::string title, color;
    EXPECT_TRUE(page().getAttribute(el(p), "title", title));
    EXPECT_EQ(title, "both") << p;
    EXPECT_TRUE(page().getStyle(el(p), "color", color));
    EXPECT_EQ(color, "red") << p;
  }
  EXPECT_EQ(page().getState(el("#p2")), uint32_t(ui::STATE_DISABLED));
  EXPECT_EQ(page().getValue(el("#v")).s, "typed");
  // The rebuilt page remembers the same updates: a second rebuild keeps them.
  app_wnd_proc(WM_DPICHANGED, 0, 0);
  EXPECT_EQ(page().getText(el("#t")), "kept");
  EXPECT_EQ(page().getState(el("#p2")), uint32_t(ui::STATE_DISABLED));
  std::string title;
  EXPECT_TRUE(page().getAttribute(el("#p1"), "title", title));
}

TEST_F(WindowTest, NameIdsFollowFirstUseAndRememberedEntriesStayOnePerTargetAndKey)
{
  SciterCache &c = sciter_cache();
  EXPECT_EQ(c.addKeyId("b"), 0);
  EXPECT_EQ(c.addKeyId("a"), 1);
  EXPECT_EQ(c.addKeyId("ab"), 2);
  EXPECT_EQ(c.addKeyId("a"), 1);
  // Looking a name up does not add it: an unknown name gives -1 and an unknown id an empty string.
  // "a", "ab" and "abc" show that a shared prefix is not taken for a match.
  EXPECT_EQ(c.getKeyId("abc"), -1);
  EXPECT_EQ(c.findEntryById(2), "ab");
  EXPECT_EQ(c.findEntryById(99), "");
  // A hundred rounds leave three entries: the title, the href and the value of `x`. The changing
  // number is not part of the key.
  for (int i = 0; i < 100; i++)
  {
    c.addMod(UPD_ATTRIBUTE, "x", "title");
    c.addMod(UPD_ATTRIBUTE, "x", "href");
    c.addModInt(UPD_VALUE_INT, "x", i);
  }
  EXPECT_EQ(c.rememberedCount(), 3u);
}
