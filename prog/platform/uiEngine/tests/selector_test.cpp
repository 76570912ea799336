/*
 * Tests CSS selectors through the engine: a table of selectors must match the same elements as
 * soupsieve, malformed texts must be refused, and escaped strings must find the id they came from.
 * For the comparison each match is written as its path of child indexes, so both sides only need
 * to print text.
 */
#include "python_peer.h"

#include <missingTool.h>
#include <ui_engine.h>
#include <ui_selector.h>

#include <sstream>

namespace
{
// Walks up to the node without a parent, putting each index in front: an element at index 2 under
// a top element at index 1 gives "2", then "1.2".
std::string path_of(const ui::Node *e)
{
  std::string p;
  for (; e && e->parent; e = e->parent)
    p.insert(0, p.empty() ? std::to_string(e->indexInParent()) : std::to_string(e->indexInParent()).append("."));
  return p;
}

// Gives "invalid" for a refused selector and an empty string for one that matches nothing, so the
// two cannot be confused.
std::string matches(ui::Engine &e, const std::string &selector)
{
  std::vector<ui::Element *> found;
  if (!e.select(nullptr, selector.c_str(), found))
    return "invalid";
  std::string out;
  for (ui::Element *el : found)
    out.append(out.empty() ? "" : " ").append(path_of(el));
  return out;
}
} // namespace

TEST(Selector, MatchesAsSoupsieveOnTheSelectorTable)
{
  if (!python_peer_available())
    KV_SKIP_MISSING_TOOL("python3-html5lib, -bs4 or -soupsieve");
  std::string expected = run_python_peer("soupsieve_matches.py", KV_TEST_DATA_DIR "/selector_page.html " KV_TEST_DATA_DIR "/selectors.txt");
  std::string page = read_fixture("selector_page.html");
  ui::Engine e;
  ASSERT_TRUE(e.loadHtml(page.data(), page.size()));
  std::istringstream sels(read_fixture("selectors.txt")), want(expected);
  std::string sel, line;
  int count = 0;
  while (std::getline(sels, sel))
  {
    // Blank lines have no counterpart in the peer's output; the remaining selectors pair with its
    // lines in order.
    if (sel.empty())
      continue;
    ASSERT_TRUE(std::getline(want, line));
    EXPECT_EQ(matches(e, sel), line) << sel;
    count++;
  }
  // An unreadable or shortened table would otherwise pass with few comparisons or none.
  EXPECT_GE(count, 30);
}

// Texts soupsieve accepts or rejects for reasons of its own (pseudo-classes
// we do not implement, namespaces): every one is invalid here, and none
// takes long or crashes.
TEST(Selector, InvalidTextsMatchNothing)
{
  static const char *const BAD[] = {"", " ", ",", "a,", ",a", "a >", "> a", "a > > b", "#", ".", "[", "[a", "[a=]",
    "[a='x]", "[=x]", "a[b=c d]", ":hover", ":nth-child(x)", ":nth-child(2n+)", "a::before", "div!", "a|b", "\\",
    "[a~=\"x\" q]", ":not(a)"};
  ui::Selector s;
  for (const char *b : BAD)
    EXPECT_FALSE(s.parse(b, strlen(b))) << b;
  // A plain type name but for its length, so only the size limit can refuse it.
  std::string huge(ui::MAX_SELECTOR_BYTES + 1, 'a');
  EXPECT_FALSE(s.parse(huge));
}

TEST(Selector, EscapedStringsSelectTheIdTheyEscape)
{
  static const char *const IDS[] = {"plain", "it's", "quote\"d", "back\\slash", "new\nline", "] , #x", "caf\xc3\xa9"};
  for (const char *id : IDS)
  {
    SCOPED_TRACE(id);
    ui::Engine e;
    const char *page = "<div></div><div></div>";
    ASSERT_TRUE(e.loadHtml(page, strlen(page)));
    std::vector<ui::Element *> divs;
    e.select(nullptr, "div", divs);
    // Set directly rather than in the markup, so HTML parsing cannot alter the characters under
    // test.
    e.setAttribute(divs[1], "id", id);
    // A decoy for the id "] , #x": if its quote or bracket leaked out of the string, the selector
    // could pick this div instead.
    e.setAttribute(divs[0], "id", "x");
    std::vector<ui::Element *> found;
    ASSERT_TRUE(e.select(nullptr, ("[id='" + ui::css_escape_string(id) + "']").c_str(), found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], divs[1]);
  }
}
