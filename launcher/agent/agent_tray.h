// The agent's icon in the tray. On the desktop it is the indicator of
// libayatana-appindicator3, which shows its own menu: the agent gives it
// the menu ahead (rebuilt whenever the targets change) instead of building
// one at each click, and a chosen item comes back as the command's message
// to the agent window, with the number of its menu as wParam. Where the
// desktop has only an XEmbed tray, a left click pops the menu up as a right
// click does. Without a display the tray only records what it would show; a
// test driver picks an item from that record. Main thread.
#pragma once

#include <tray_indicator.h>

#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

class IAgentTray
{
public:
  virtual ~IAgentTray() = default;
  // Shows the icon (a picture resource) with its tooltip and menu.
  virtual void add(const std::string &icon, const std::string &tooltip, const std::vector<TrayIndicator::Item> &menu,
    uint32_t generation) = 0;
  virtual void setMenu(const std::vector<TrayIndicator::Item> &menu, uint32_t generation) = 0;
  virtual void setIcon(const std::string &icon) = 0;
  virtual void remove() = 0;
  // What the desktop tells now of the colour behind the icon.
  virtual TrayIndicator::Background background() = 0;
};

// What a tray without a display would show.
class RecordedTray final : public IAgentTray
{
public:
  void add(const std::string &icon, const std::string &tooltip, const std::vector<TrayIndicator::Item> &menu,
    uint32_t generation) override;
  void setMenu(const std::vector<TrayIndicator::Item> &menu, uint32_t generation) override
  {
    items = menu;
    menuGeneration = generation;
  }
  void setIcon(const std::string &picture) override { iconName = picture; }
  void remove() override { shown = false; }
  TrayIndicator::Background background() override { return desktopBackground; }

  // The test driver's click on an item: posts its command to the agent.
  bool pick(int command) const;

  bool shown = false;
  int adds = 0;
  uint32_t menuGeneration = 0;
  std::string iconName, tooltipText;
  std::vector<TrayIndicator::Item> items;
  // What the test's desktop tells: nothing, unless a test says otherwise.
  TrayIndicator::Background desktopBackground;
};

// The indicator on the desktop; `onTrayHostAppeared` runs when a tray host
// comes (back) on the session bus.
std::unique_ptr<IAgentTray> make_desktop_tray(void (*onTrayHostAppeared)());

// The tooltip's limit, in characters.
constexpr size_t TRAY_TOOLTIP_CHARS = 127;
// The two pictures: dark, for light panels, and light, for dark ones.
constexpr const char *TRAY_ICON_DARK = "APP_ICON";
constexpr const char *TRAY_ICON_LIGHT = "APP_ICON_WHITE";
// The background's gray: 0.2126 R + 0.7152 G + 0.0722 B of the channels
// as fractions of 255, each fraction and the sum a float.
float trayBackgroundGray(const TrayIndicator::Background &background);
// Whether the light picture suits the background: a gray of 0.5 or less,
// and a background the desktop tells nothing of.
bool useWhiteTrayIcon(const TrayIndicator::Background &background);
