/*
 * Turns the target table into tray menu items and command ids, and command ids back into their
 * parts. buildTrayMenu groups the installations by the index MenuOrder gives their project, and
 * the sorted group map then puts the games in that order. The index also fixes the command ids, so
 * a project keeps its ids until build() runs again.
 */
#include "tray_menu.h"

#include "agent_locale.h"
#include "path_ellipsis.h"

#include <ctype.h>
#include <stdio.h>

namespace
{
std::string folded_project(const std::string &project)
{
  std::string out = project;
  for (char &c : out)
    c = char(tolower((unsigned char)c));
  return out;
}

struct MenuGroup
{
  uint32_t order;
  std::string project; // as the first target of the group spells it
  // These point into the caller's table, which must stay unchanged while the menu is built.
  std::vector<const TargetEntry *> entries;
};
} // namespace

void MenuOrder::build()
{
  order.clear();
  for (uint32_t n = 0;; n++)
  {
    char key[32];
    snprintf(key, sizeof(key), "menu/order%u", n);
    const std::string project = localizedTextIfAny(key);
    if (project.empty())
      return;
    // emplace ignores an id that is already listed, so the indices stay dense: "A", "a", "B" gives
    // a = 0 and b = 1.
    order.emplace(folded_project(project), uint32_t(order.size()));
  }
}

uint32_t MenuOrder::index(const std::string &project)
{
  return order.emplace(folded_project(project), uint32_t(order.size())).first->second;
}

bool MenuOrder::projectAt(uint32_t order_index, std::string &project) const
{
  for (const auto &entry : order)
    if (entry.second == order_index)
    {
      // Gives the folded spelling, which can differ from the one a target uses.
      project = entry.first;
      return true;
    }
  return false;
}

uint32_t menuBaseCommandId(uint32_t order_index) { return MENU_COMMAND_FIRST_GAME + MENU_ITEMS_PER_GAME * order_index; }

void decodeMenuCommand(uint32_t id, uint32_t &order_index, uint32_t &position)
{
  // Works without subtracting the base because 0x8100 is a multiple of 64: 0x8183 gives position 3
  // and index 131 / 64 = 2.
  position = id % MENU_ITEMS_PER_GAME;
  order_index = (id - MENU_COMMAND_FIRST_GAME) / MENU_ITEMS_PER_GAME;
}

std::string gameDisplayName(const std::string &project) { return localizedTextIfAny(("game/" + project).c_str()); }

TrayMenu buildTrayMenu(const TargetEntries &table, MenuOrder &order)
{
  std::map<uint32_t, MenuGroup> groups;
  for (const TargetEntry &entry : table)
  {
    const uint32_t index = order.index(entry.second.project);
    MenuGroup &g = groups[index];
    if (g.entries.empty())
    {
      g.order = index;
      g.project = entry.second.project;
    }
    g.entries.push_back(&entry);
  }
  TrayMenu menu;
  for (const auto &[index, g] : groups)
  {
    std::string name = gameDisplayName(g.project);
    if (name.empty())
      name = g.project;
    const uint32_t base = menuBaseCommandId(index);
    // A lone installation is a plain item at position 0; otherwise the parent item has command 0
    // and its children carry the ids.
    if (g.entries.size() == 1)
    {
      menu.items.push_back({name, int(base), false, g.entries[0]->second.icon});
      menu.commandFolders[base] = g.entries[0]->first;
      continue;
    }
    TrayIndicator::Item game{name, 0, false};
    // The cap keeps base + i below the base of the next game.
    for (size_t i = 0; i < g.entries.size() && i < MENU_ITEMS_PER_GAME; i++)
    {
      const TargetEntry &e = *g.entries[i];
      std::string label = "[";
      label.append(path_ellipsis(e.first.text(), MENU_FOLDER_CHARS)).append("]");
      game.children.push_back({label, int(base + i), false, e.second.icon});
      menu.commandFolders[base + uint32_t(i)] = e.first;
    }
    menu.items.push_back(std::move(game));
  }
  if (!groups.empty())
    menu.items.push_back({"-", 0, false});
  menu.items.push_back({localizedText("menu/settings"), int(MENU_COMMAND_OPTIONS), false});
  menu.items.push_back({"-", 0, false});
  menu.items.push_back({localizedText("menu/exit"), int(MENU_COMMAND_EXIT), false});
  return menu;
}
