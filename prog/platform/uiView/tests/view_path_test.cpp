// The element paths between the page engine and the view: what the engine
// writes, and which messages of the web process name which element.
#include <ui_view_path.h>

#include <gtest/gtest.h>

#include <string.h>

namespace
{
const char PATH_PAGE[] = "<div id=a><p id=p0>1</p><!-- c --><p id=p1>2</p></div><span id=s></span>";

std::string id_of(ui::Engine &e, ui::Element *el)
{
  std::string id;
  if (!el)
    return "none";
  if (el == e.root())
    return "root";
  e.getAttribute(el, "id", id);
  return id.empty() ? el->tag : id;
}
} // namespace

TEST(ViewPath, OnlyWellFormedInRangePathsNameAnElement)
{
  ui::Engine e;
  ASSERT_TRUE(e.loadHtml(PATH_PAGE, sizeof(PATH_PAGE) - 1));
  const struct
  {
    const char *message;
    const char *names;
  } cases[] = {
    {"[]", "root"},
    {"[1]", "body"},
    {"[1,0]", "a"},
    {"[1,0,1]", "p1"}, // the comment between the paragraphs is no element
    {"[1,1]", "s"},
    {"[1,2]", "none"},
    {"[1,0,1,0]", "none"},
    {"[2147483648]", "none"},
    {"[99999999999999999999]", "none"},
    {"[-1]", "none"},
    {"", "none"},
    {"[", "none"},
    {"[1", "none"},
    {"[1,", "none"},
    {"[1,]", "none"},
    {"[,1]", "none"},
    {"[ 1]", "none"},
    {"[1]x", "none"},
    {"[]]", "none"},
    {"1,0", "none"},
    {"abc", "none"},
    {"{\"path\":[1]}", "none"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(id_of(e, ui::view_path_target(e, c.message, strlen(c.message))), c.names) << c.message;
  // A NUL inside the message ends nothing early: the length holds.
  EXPECT_EQ(ui::view_path_target(e, "[1]\0[1,0]", 9), nullptr);
}

TEST(ViewPath, TheEnginesPathOfAnElementNamesItAgain)
{
  ui::Engine e;
  ASSERT_TRUE(e.loadHtml(PATH_PAGE, sizeof(PATH_PAGE) - 1));
  std::vector<ui::Element *> all;
  ASSERT_TRUE(e.select(nullptr, "*", all));
  for (ui::Element *el : all)
  {
    const std::string path = ui::view_path_of(e, el);
    EXPECT_EQ(ui::view_path_target(e, path.data(), path.size()), el) << path;
  }
  EXPECT_EQ(ui::view_path_of(e, e.root()), "[]");
}

TEST(ViewPath, ElementsTheRootHoldsBesideHeadAndBodyAreNotMirroredAndShiftNoPath)
{
  ui::Engine e;
  ASSERT_TRUE(e.loadHtml(PATH_PAGE, sizeof(PATH_PAGE) - 1));
  // Where the page handler keeps its hidden focus element.
  ui::Element *sink = e.createElement("input", nullptr);
  ASSERT_TRUE(e.insertElement(sink, e.root(), 0));
  EXPECT_EQ(ui::view_path_of(e, sink), "");
  const std::string markup = ui::view_markup(e);
  EXPECT_EQ(markup.find("<input"), std::string::npos) << markup;
  EXPECT_EQ(markup.rfind("<html><head>", 0), 0u) << markup;
  EXPECT_EQ(markup.substr(markup.size() - 14), "</body></html>");
  std::vector<ui::Element *> p1;
  ASSERT_TRUE(e.select(nullptr, "#p1", p1));
  EXPECT_EQ(ui::view_path_of(e, p1[0]), "[1,0,1]");
  EXPECT_EQ(ui::view_path_target(e, "[1,0,1]", 7), p1[0]);
  EXPECT_EQ(ui::view_path_target(e, "[2]", 3), nullptr);
}
