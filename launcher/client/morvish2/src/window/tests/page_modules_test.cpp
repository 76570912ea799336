// The script modules on a live page, and their argument checks.
#include "window_fixture.h"

namespace
{
// Each element serves one kind of check: `d` for markup and style, the `.btn` buttons for a
// selector with several matches, `cb` and `t` for value types, the id with an apostrophe for
// quoting, and `box` with its two children for overflow.
const char *MODULES_PAGE = "<body style='width:300px;height:200px'><div id=d>x</div>"
                   "<button id=b1 class=btn>1</button><button id=b2 class=btn>2</button><button id=b3 class=btn>3</button>"
                   "<input id=cb type=checkbox><input id=t><div id=\"it's\">q</div><div id=box><i id=in></i><i id=out></i></div></body>";
} // namespace

TEST_F(WindowTest, ScriptCallsUpdateTheLivePage)
{
  openPage(MODULES_PAGE);
  // setHtml parses its argument while setText escapes it, so "<t>" comes back as &lt;t&gt;. For
  // display, 0 gives "none" and a non-empty string gives "block".
  static const struct
  {
    const char *script, *selector, *markup;
  } CASES[] = {
    {"sc.setHtml(\"d\", \"<b>n</b>\")", "#d", "<div id=\"d\"><b>n</b></div>"},
    {"sc.setOuterHtml(\"d\", \"<p id=d>o</p>\")", "#d", "<p id=\"d\">o</p>"},
    {"sc.setText(\"d\", \"<t>\")", "#d", "<div id=\"d\">&lt;t&gt;</div>"},
    {"sc.setAttribute(\"d\", \"title\", \"x\")", "#d", "<div id=\"d\" title=\"x\">x</div>"},
    {"sc.hide(\"d\")", "#d", "<div id=\"d\" style=\"visibility: hidden;\">x</div>"},
    {"sc.display(\"d\", 0)", "#d", "<div id=\"d\" style=\"display: none;\">x</div>"},
    {"sc.display(\"d\", \"yes\")", "#d", "<div id=\"d\" style=\"display: block;\">x</div>"},
    {"sc.setText(\"it's\", \"escaped\")", "div[id=\"it's\"]", "<div id=\"it's\">escaped</div>"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.script);
    // Loading the page again undoes the previous case. Without it the display cases would still
    // carry the "visibility: hidden" that sc.hide left on `d`.
    ASSERT_TRUE(window->loadSkin("main.html"));
    ASSERT_EQ(run(c.script), "");
    EXPECT_EQ(page().getHtml(el(c.selector), true), c.markup);
  }
}

TEST_F(WindowTest, SelectorTargetsAddressEveryMatchAndAreRememberedOnce)
{
  openPage(MODULES_PAGE);
  ASSERT_EQ(run("sc.disable(\".btn\")"), "");
  for (const char *b : {"#b1", "#b2", "#b3"})
    EXPECT_EQ(page().getState(el(b)), uint32_t(ui::STATE_DISABLED)) << b;
  // The three buttons share one record, because the cache keeps the selector as the target and not
  // the elements it matched.
  EXPECT_EQ(sciter_cache().rememberedCount(), 1u);
  // The state was set through a class and is read through an id, so both must reach the same
  // element. Enabling "button#b2" then undoes it for that button.
  EXPECT_EQ(eval("sc.isEnabled(\"b2\")"), "false");
  ASSERT_EQ(run("sc.enable(\"button#b2\")"), "");
  EXPECT_EQ(eval("sc.isEnabled(\"b2\")"), "true");
  // Letters, digits, '_' and '-' make an id. A space, a leading '#' or '.', a non-ASCII byte or an
  // empty string does not.
  static const struct
  {
    const char *target;
    bool id;
  } TARGETS[] = {{"abc_D-9", true}, {"a b", false}, {"#a", false}, {".a", false}, {"caf\xc3\xa9", false}, {"", false}};
  for (const auto &t : TARGETS)
    EXPECT_EQ(page::is_element_id(t.target), t.id) << t.target;
}

TEST_F(WindowTest, ReadsAnswerFromThePage)
{
  openPage(MODULES_PAGE);
  // Both inputs get the string "true". The checkbox must read back as a bool and the text input as
  // a string, so the element's type decides.
  page().setValue(el("#cb"), ui::Value::ofString("true"));
  page().setValue(el("#t"), ui::Value::ofString("true"));
  // The mixed case and the "!important" must not keep isVisible from seeing the element as hidden.
  page().setStyle(el("#d"), "display", "None !important");
  page().setBox(el("#box"), {0, 0, 100, 100});
  page().setBox(el("#in"), {10, 10, 20, 20});
  // `out` starts inside `box` at 90 but reaches past its edge at 100, so hidePartialOverflow hides
  // it. `in` lies wholly inside and stays visible.
  page().setBox(el("#out"), {90, 90, 120, 100});
  // A missing element reads as the one default given, or null when there is none or more than one.
  // It also counts as visible and enabled, with state 0.
  static const struct
  {
    const char *expr, *result;
  } CASES[] = {
    {"sc.getValue(\"cb\")", "true"},
    {"typeof sc.getValue(\"cb\")", "bool"},
    {"typeof sc.getValue(\"t\")", "string"},
    {"sc.getValue(\"missing\", 5)", "5"},
    {"sc.getValue(\"missing\")", "null"},
    {"sc.getValue(\"missing\", 5, 6)", "null"},
    {"sc.isVisible(\"d\")", "false"},
    {"sc.isVisible(\"missing\")", "true"},
    {"sc.isEnabled(\"missing\")", "true"},
    {"sc.exists(\"b1\")", "true"},
    {"sc.exists(\"b\")", "false"},
    {"sc.getControlState(\"missing\")", "0"},
    {"sc.STATE_POPUP", "134217728"},
    {"sc.STATE_PRESSED", "67108864"},
  };
  for (const auto &c : CASES)
    EXPECT_EQ(eval(c.expr), c.result) << c.expr;
  // These rows share one page and run in order. 4294967301 is 2^32 + 5 and is stored as 5, and the
  // array and table in the next row leave that 5 in place. The empty script checks what
  // hidePartialOverflow did in the row before it.
  static const struct
  {
    const char *script, *expr, *result;
  } WRITES[] = {
    {"sc.setValue(\"t\", 4294967301)", "sc.getValue(\"t\")", "5"},
    {"sc.setValue(\"t\", [1]); sc.setValue(\"t\", {})", "sc.getValue(\"t\")", "5"},
    {"sc.setValue(\"t\", 2.5)", "sc.getValue(\"t\")", "2.5"},
    {"sc.hidePartialOverflow(\"box\")", "sc.isVisible(\"out\")", "false"},
    {"", "sc.isVisible(\"in\")", "true"},
  };
  for (const auto &w : WRITES)
  {
    ASSERT_EQ(run(w.script), "");
    EXPECT_EQ(eval(w.expr), w.result) << w.script;
  }
}

TEST_F(WindowTest, AppWindowCallsReachTheWindowAndTray)
{
  openPage(MODULES_PAGE);
  // The call without an argument comes after the one that stored 2, so reading 0 proves that it
  // writes 0 and does not just leave the starting value.
  static const struct
  {
    const char *script;
    int exitCode;
  } EXITS[] = {{"aw.exit(2.7)", 2}, {"aw.exit()", 0}, {"aw.exit(3)", 3}};
  for (const auto &e : EXITS)
  {
    ASSERT_EQ(run(e.script), "");
    EXPECT_EQ(window_run_state().exitCode.load(), e.exitCode) << e.script;
  }
  // A wrong type or a missing argument must come back as a script error, which run returns as
  // non-empty text.
  EXPECT_NE(run("aw.exit(\"1\")"), "");
  EXPECT_NE(run("aw.setCaption(1)"), "");
  EXPECT_NE(run("sc.setText(\"d\")"), "");
  // Each complete tag becomes one space, which gives the double space before the 2. The "<i" has
  // no closing '>' and stays as text.
  ASSERT_EQ(run("aw.setCaption(\"<b>Launcher</b> 2 <i\")"), "");
  EXPECT_EQ(window_record().caption, " Launcher  2 <i");
  // There is no tray icon until minimizeToTray below, so this text is dropped and not kept for
  // later.
  ASSERT_EQ(run("aw.setTrayIconTooltip(\"not shown\")"), "");
  EXPECT_EQ(window_record().tooltip, "");
  ASSERT_EQ(run("aw.minimizeToTray(); local s = \"\"; for (local i = 0; i < 200; i++) s += \"\\u00e9\"; aw.setTrayIconTooltip(s)"), "");
  EXPECT_FALSE(window_record().visible);
  EXPECT_EQ(window_record().tooltip.size(), 127u * 2); // two bytes, one UTF-16 unit each
  ASSERT_EQ(run(std::string("aw.displayTrayBalloon(\"").append(100, 't').append("\", \"m\")")), "");
  EXPECT_EQ(window_record().balloonTitle.size(), 63u);
  // The answer is false although the box was asked: its text is in the record, caption first.
  EXPECT_EQ(eval("aw.questMessage(\"sure?\", \"Q\")"), "false");
  EXPECT_EQ(window_record().boxes, std::vector<std::string>{"Q: sure?"});
}

TEST_F(WindowTest, MessageBoxesWithoutAPageAreSuppressedAndBalloonsWaitForAnActiveWindow)
{
  // openPage is not used here because it calls initSciter, and this window has to exist without a
  // ready page.
  files.files["main.html"] = MODULES_PAGE;
  window_run_state().background = true;
  window_run_state().inactiveSince = 100;
  ASSERT_TRUE(window->create(true, nullptr, "Launcher", 100, 100, "main.html"));
  EXPECT_EQ(eval("aw.questMessage(\"sure?\", \"Q\")"), "false");
  ASSERT_EQ(run("aw.errorMessage(\"e\", \"E\")"), "");
  EXPECT_TRUE(window_record().boxes.empty());
  ASSERT_EQ(run("aw.minimizeToTray(); aw.displayTrayBalloon(\"t\", \"m\")"), "");
  EXPECT_EQ(window_record().balloons, 0);
  // Activation sets inactiveSince to -1, which alone lets balloons through again: `background` is
  // still true.
  app_wnd_proc(WM_ACTIVATE, 1, 0);
  ASSERT_EQ(run("aw.displayTrayBalloon(\"t\", \"m\")"), "");
  EXPECT_EQ(window_record().balloons, 1);
}
