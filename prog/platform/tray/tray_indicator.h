// The launcher's icon in the desktop's tray, through libayatana-appindicator3:
// the window's icon, a tooltip (the indicator's title), a popup menu whose
// items call back with their command, and a balloon shown as a desktop
// notification when a notification service is offered on the session bus.
//
// Desktops with a StatusNotifier host show the indicator there (the host
// decides what a click does; the menu's default item restores). Desktops
// with only an XEmbed tray get our own status icon: a left click calls
// back with `onActivate`, a right click pops the menu up. Needs GTK set up on
// a display (the page view does that); main thread only.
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
  };
  using CommandFn = void (*)(int command);
  using ActivateFn = void (*)();

  TrayIndicator();
  ~TrayIndicator();
  TrayIndicator(const TrayIndicator &) = delete;
  TrayIndicator &operator=(const TrayIndicator &) = delete;

  // Shows the icon (a PNG image's bytes); false without a display or when
  // the image cannot be read.
  bool show(const std::string &iconPng, const std::vector<Item> &menu, CommandFn onCommand, ActivateFn onActivate);
  void hide();
  void setTooltip(const std::string &text);
  // True when a notification service took the balloon.
  bool notify(const std::string &title, const std::string &message);

  struct Impl;

private:
  std::unique_ptr<Impl> impl;
};
