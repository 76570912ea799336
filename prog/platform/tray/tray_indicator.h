// A program's icon in the desktop's tray, through libayatana-appindicator3:
// the icon, a tooltip (the indicator's title), a popup menu whose items call
// back with their command (items may carry a picture and hold a submenu),
// and a balloon shown as a desktop notification when a notification
// service is offered on the session bus. Without a tray host on the bus the
// indicator falls back to an XEmbed icon, which a system tray shows.
// Needs GTK set up on a display; main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TrayIndicator
{
public:
  struct Item
  {
    std::string text; // "-" makes a separator
    int command;
    bool isDefault;
    std::string image = {};         // a picture file shown before the text; empty: none
    std::vector<Item> children = {}; // not empty: the item opens this submenu
  };
  using CommandFn = void (*)(int command);
  // Told when a tray host appears on the session bus (true) or goes.
  using ConnectionFn = void (*)(bool connected);

  TrayIndicator();
  ~TrayIndicator();
  TrayIndicator(const TrayIndicator &) = delete;
  TrayIndicator &operator=(const TrayIndicator &) = delete;

  // Shows the icon under the indicator id `id` (the desktop tells programs
  // apart by it); false without a display.
  bool show(const std::string &iconPath, const std::vector<Item> &menu, CommandFn onCommand, const char *id = "launcher");
  // Replaces the menu of a shown icon.
  void setMenu(const std::vector<Item> &menu);
  void setIcon(const std::string &iconPath);
  void hide();
  void setTooltip(const std::string &text);
  void setConnectionListener(ConnectionFn listener);
  // True when a notification service took the balloon.
  bool notify(const std::string &title, const std::string &message);

  struct Impl;

private:
  std::unique_ptr<Impl> impl;
};
