// The tray menu: one entry per game that has targets (a submenu when a game
// has several installations), then Options and Exit. Games are sorted by the
// menu order, a table of project ids from the LOCALE keys "menu/order0",
// "menu/order1" ... that grows by every unknown project in the order it is
// met; project ids compare without regard to ASCII letter case, in the
// order as in the grouping. A game's commands are 0x8100 + 64 × its order
// index plus the installation's position (at most 64 each); the menu
// records the folder of each, so a command runs the installation it showed.
// A command comes with the number of the menu it was chosen in: one of an
// older menu than the agent's runs nothing. Main thread.
#pragma once

#include "target_table.h"

#include <tray_indicator.h>

#include <map>
#include <stdint.h>
#include <string>
#include <vector>

constexpr uint32_t MENU_COMMAND_EXIT = 0x8001;
constexpr uint32_t MENU_COMMAND_OPTIONS = 0x8002;
constexpr uint32_t MENU_COMMAND_FIRST_GAME = 0x8100;
constexpr uint32_t MENU_ITEMS_PER_GAME = 64;
// Installations shown in a game's submenu are shortened to this many characters.
constexpr size_t MENU_FOLDER_CHARS = 60;

class MenuOrder
{
public:
  // From the LOCALE table; stops at the first key the table lacks.
  void build();
  // The project's index; an unknown project gets the next free one.
  uint32_t index(const std::string &project);
  size_t size() const { return order.size(); }
  // The project of an order index (the first in key order); false beyond the table.
  bool projectAt(uint32_t order_index, std::string &project) const;

private:
  std::map<std::string, uint32_t> order; // folded project id -> index
};

uint32_t menuBaseCommandId(uint32_t order_index);
// The order index (high part) and the position (low 6 bits) of a command.
void decodeMenuCommand(uint32_t id, uint32_t &order_index, uint32_t &position);
// The title of the LOCALE key "game/<project>", empty when it has none.
std::string gameDisplayName(const std::string &project);

struct TrayMenu
{
  std::vector<TrayIndicator::Item> items;
  std::map<uint32_t, OvPath> commandFolders; // game command -> installation
  uint32_t generation = 0;                   // counts the menus built
};
TrayMenu buildTrayMenu(const TargetEntries &table, MenuOrder &order);
