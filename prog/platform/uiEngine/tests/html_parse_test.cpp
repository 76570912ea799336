/*
 * Checks the HTML parser and serializer against three measures: the trees html5lib builds from the
 * same fixture pages, the page's own markup parsed a second time, and a table of small pages with
 * the exact markup expected. Trees are compared as dumped text.
 */
#include "python_peer.h"

#include <missingTool.h>
#include <ui_engine.h>
#include <ui_html.h>

#include <dirent.h>
#include <map>
#include <sstream>

namespace
{
// The sections "== name" of the reference output, by name.
std::map<std::string, std::string> split_sections(const std::string &out)
{
  std::map<std::string, std::string> sections;
  std::istringstream in(out);
  std::string line, name;
  while (std::getline(in, line))
  {
    // Only a line that begins with the marker opens a section. Other lines get back the newline
    // that getline removed, so a section matches dump_tree byte for byte.
    if (line.rfind("== ", 0) == 0)
      name = line.substr(3);
    else
      sections[name] += line + "\n";
  }
  return sections;
}
} // namespace

TEST(HtmlParse, TreesOfTheFixturePagesMatchHtml5lib)
{
  if (!python_peer_available())
    KV_SKIP_MISSING_TOOL("python3-html5lib, -bs4 or -soupsieve");
  auto expected = split_sections(run_python_peer("html5lib_trees.py", KV_TEST_DATA_DIR "/pages"));
  // Without this, a script that printed nothing would leave the loop empty and the test would
  // pass.
  ASSERT_GE(expected.size(), 9u);
  for (const auto &[name, tree] : expected)
  {
    SCOPED_TRACE(name);
    std::string page = read_fixture("pages/" + name);
    auto doc = ui::parse_html_document(page.data(), page.size());
    ASSERT_TRUE(doc);
    EXPECT_EQ(ui::dump_tree(*doc), tree);
  }
}

// Serializing a parsed element and parsing the markup again gives the same tree.
TEST(HtmlParse, OuterMarkupParsesBackToTheSameTree)
{
  DIR *d = opendir(KV_TEST_DATA_DIR "/pages");
  ASSERT_TRUE(d);
  while (dirent *e = readdir(d))
  {
    // Skips "." and ".." along with hidden files.
    if (e->d_name[0] == '.')
      continue;
    SCOPED_TRACE(e->d_name);
    std::string page = read_fixture(std::string("pages/") + e->d_name);
    auto doc = ui::parse_html_document(page.data(), page.size());
    ui::Engine engine;
    ASSERT_TRUE(engine.loadHtml(page.data(), page.size()));
    std::string markup = engine.getHtml(engine.root(), true);
    auto again = ui::parse_html_document(markup.data(), markup.size());
    // The doctype is not part of the root's markup.
    std::string first = ui::dump_tree(*doc), second = ui::dump_tree(*again);
    // Removes the doctype's line from the first tree, its newline included, since the second tree
    // cannot have one.
    if (first.find("<!DOCTYPE") != std::string::npos)
      first.erase(first.find("|  <!DOCTYPE"), first.find('\n', first.find("|  <!DOCTYPE")) - first.find("|  <!DOCTYPE") + 1);
    EXPECT_EQ(second, first);
  }
  closedir(d);
}

TEST(HtmlParse, MarkupOfElementsAndEscapes)
{
  // Text escapes &, < and >, while attribute values escape quotes and & but keep < and >. Void
  // elements get no end tag, and style content is written raw.
  static const struct
  {
    const char *page, *selector;
    bool outer;
    const char *markup;
  } CASES[] = {
    {"<p id=a>x &amp; &lt;y&gt;</p>", "#a", false, "x &amp; &lt;y&gt;"},
    {"<p id=a title='say \"hi\" & <go>'>t</p>", "#a", true, "<p id=\"a\" title=\"say &quot;hi&quot; &amp; <go>\">t</p>"},
    {"<div id=a><br><img src=i.png><input value=v></div>", "#a", false, "<br><img src=\"i.png\"><input value=\"v\">"},
    {"<div id=a><style>a > b {}</style><!--c--></div>", "#a", false, "<style>a > b {}</style><!--c-->"},
    {"<div id=a>&nbsp;</div>", "#a", false, "&nbsp;"},
  };
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.page);
    ui::Engine e;
    ASSERT_TRUE(e.loadHtml(c.page, strlen(c.page)));
    std::vector<ui::Element *> found;
    ASSERT_TRUE(e.select(nullptr, c.selector, found));
    // More than one match would leave it open which element the markup belongs to.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(e.getHtml(found[0], c.outer), c.markup);
  }
}
