// The tray menu's model: the menu order, the games and their installations,
// and the commands they post.
#include "agent_locale.h"
#include "tray_menu.h"

#include <gtest/gtest.h>

namespace
{
class AgentTrayMenu : public ::testing::Test
{
protected:
  // The language is set before the order is built, and the tests compare English texts such as
  // "Options...".
  void SetUp() override
  {
    ASSERT_TRUE(initAgentLocale("English"));
    order.build();
  }
  // Only the fields the menu tests look at are filled. The folder is the key in the table, so
  // adding the same project under another folder makes another installation.
  void add(const std::string &folder, const std::string &project)
  {
    AgentTarget t;
    t.project = project;
    t.icon = folder + "/launcher.png";
    putTarget(table, OvPath(folder), std::move(t));
  }
  static std::vector<std::string> texts(const std::vector<TrayIndicator::Item> &items)
  {
    std::vector<std::string> out;
    for (const TrayIndicator::Item &i : items)
      out.push_back(i.text);
    return out;
  }

  MenuOrder order;
  TargetEntries table;
};
} // namespace

TEST_F(AgentTrayMenu, WithoutTargetsOnlyOptionsAndExitShow)
{
  const TrayMenu menu = buildTrayMenu(table, order);
  EXPECT_EQ(texts(menu.items), (std::vector<std::string>{"Options...", "-", "Exit"}));
  EXPECT_EQ(menu.items[0].command, int(MENU_COMMAND_OPTIONS));
  EXPECT_EQ(menu.items[2].command, int(MENU_COMMAND_EXIT));
  EXPECT_TRUE(menu.commandFolders.empty());
}

TEST_F(AgentTrayMenu, GamesFollowTheMenuOrderWithASubmenuForSeveralInstallations)
{
  // The unlisted game is added first on purpose: its place at the end of the menu cannot come from
  // the order of adding.
  add("/g/zz", "unlisted");
  add("/g/e1", "emberfall");
  add("/g/e2", "emberfall");
  add("/g/e3", "emberfall");
  add("/g/v", "vantorra");
  const TrayMenu menu = buildTrayMenu(table, order);
  EXPECT_EQ(texts(menu.items), (std::vector<std::string>{"Vantorra", "Emberfall", "unlisted", "-", "Options...", "-", "Exit"}));
  const TrayIndicator::Item &vantorra = menu.items[0], &ember = menu.items[1], &unlisted = menu.items[2];
  EXPECT_EQ(vantorra.command, 0x8100);
  EXPECT_EQ(vantorra.image, "/g/v/launcher.png");
  EXPECT_TRUE(vantorra.children.empty());
  ASSERT_EQ(ember.children.size(), 3u);
  EXPECT_EQ(texts(ember.children), (std::vector<std::string>{"[/g/e1]", "[/g/e2]", "[/g/e3]"}));
  // A command is 0x8100 + 64 * game + installation, both counted from 0. Emberfall is game 1 and
  // /g/e2 its installation 1, which gives 0x8141; decodeMenuCommand below turns that back into 1
  // and 1.
  EXPECT_EQ(ember.children[1].command, 0x8100 + 64 + 1);
  EXPECT_EQ(ember.children[2].image, "/g/e3/launcher.png");
  // A project the table does not list comes after every listed one.
  EXPECT_EQ(unlisted.command, int(menuBaseCommandId(15)));
  // Fifteen listed projects take the places 0 to 14; building the menu gave "unlisted" place 15.
  EXPECT_EQ(order.size(), 16u);
  EXPECT_EQ(menu.commandFolders.at(0x8100 + 64 + 1), OvPath("/g/e2"));
  EXPECT_EQ(menu.commandFolders.at(0x8100), OvPath("/g/v"));
  uint32_t o = 0, position = 0;
  decodeMenuCommand(0x8100 + 64 + 1, o, position);
  EXPECT_EQ(o, 1u);
  EXPECT_EQ(position, 1u);
  // Later projects keep the place the first one got.
  EXPECT_EQ(order.index("another"), 16u);
  // The lookup ignores letter case, so this finds the existing place and adds none.
  EXPECT_EQ(order.index("UNLISTED"), 15u);
}

TEST_F(AgentTrayMenu, ProjectsThatDifferOnlyInLetterCaseAreOneGame)
{
  add("/g/a", "Vantorra");
  add("/g/b", "vantorra");
  const TrayMenu menu = buildTrayMenu(table, order);
  // One game, a separator, Options..., a separator and Exit make five; two games would make six.
  ASSERT_EQ(menu.items.size(), 5u);
  EXPECT_EQ(menu.items[0].text, "Vantorra");
  ASSERT_EQ(menu.items[0].children.size(), 2u);
  EXPECT_EQ(menu.commandFolders.at(0x8100), OvPath("/g/a"));
  EXPECT_EQ(menu.commandFolders.at(0x8101), OvPath("/g/b"));
}

TEST_F(AgentTrayMenu, AGameShowsAtMostSixtyFourInstallations)
{
  // Counting from 100 keeps all folder names three digits long, so their text order is also their
  // number order.
  for (int i = 0; i < 70; i++)
    add("/g/" + std::to_string(100 + i), "vantorra");
  const TrayMenu menu = buildTrayMenu(table, order);
  ASSERT_EQ(menu.items[0].children.size(), 64u);
  // Position 63 is command 0x813F. A 65th installation would need 0x8140, which already belongs to
  // installation 0 of the next game.
  EXPECT_EQ(menu.items[0].children.back().command, 0x8100 + 63);
  EXPECT_EQ(menu.commandFolders.size(), 64u);
  std::string project;
  EXPECT_TRUE(order.projectAt(0, project));
  EXPECT_EQ(project, "vantorra");
  // Place 99 lies beyond the order, which is reported by the result and not by an empty name.
  EXPECT_FALSE(order.projectAt(99, project));
}
