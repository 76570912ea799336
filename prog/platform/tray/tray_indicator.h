// A program's icon in the desktop's tray, through libayatana-appindicator3:
// the icon, a tooltip (the indicator's title), a popup menu whose items call
// back with their command (items may carry a picture and hold a submenu),
// a balloon shown as a desktop notification when a notification service is
// offered on the session bus, and what the desktop tells of the colour
// behind the icon.
//
// Desktops with a StatusNotifier host show the indicator there (the host
// decides what a click does; the menu's default item restores). Desktops
// with only an XEmbed tray get our own status icon: a left click calls back
// with `onActivate` (without one it pops the menu up too), a right click
// pops the menu up. Needs GTK set up on a display; main thread only.
#pragma once

#include <memory>
#include <stdint.h>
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

    bool operator==(const Item &) const = default;
  };
  // The colour behind the icon as the desktop tells it: the panel of the
  // XEmbed tray that embeds our icon (the top-left pixel of its window),
  // else the theme's window background.
  struct Background
  {
    enum Source
    {
      Unknown, // no display
      Panel,
      Theme,
    } source = Unknown;
    uint8_t red = 0, green = 0, blue = 0;

    bool operator==(const Background &) const = default;
  };
  using CommandFn = void (*)(int command);
  using ActivateFn = void (*)();
  // Told when a tray host appears on the session bus (true) or goes.
  using ConnectionFn = void (*)(bool connected);

  TrayIndicator();
  ~TrayIndicator();
  TrayIndicator(const TrayIndicator &) = delete;
  TrayIndicator &operator=(const TrayIndicator &) = delete;

  // Shows the icon (a PNG image's bytes) under the indicator id `id` (the
  // desktop tells programs apart by it); false without a display or when
  // the image cannot be read.
  bool show(const std::string &iconPng, const std::vector<Item> &menu, CommandFn onCommand, ActivateFn onActivate,
    const char *id = "launcher");
  // Replaces the menu of a shown icon.
  void setMenu(const std::vector<Item> &menu);
  // Replaces the picture of a shown icon (a PNG image's bytes).
  void setIcon(const std::string &iconPng);
  void hide();
  void setTooltip(const std::string &text);
  void setConnectionListener(ConnectionFn listener);
  // True when a notification service took the balloon.
  bool notify(const std::string &title, const std::string &message);
  // Asked again as the desktop changes: the panel is known only once a tray
  // has embedded the shown icon; a host on the session bus tells nothing of
  // its panel, so the theme stands for it.
  Background background() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl;
};
