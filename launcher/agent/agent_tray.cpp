/*
 * Provides the agent's tray in two forms behind one interface: one drives the desktop's indicator,
 * the other only records what it was given. In both, choosing an item posts the command to the
 * agent window together with the number of the menu shown, so the receiver can tell which menu the
 * choice came from. The desktop form keeps that number and the tray host listener in file-wide
 * variables, because its callbacks are plain functions without an object. The choice between the
 * dark and light picture is made from the background's gray.
 */
#include "agent_tray.h"

#include "agent_messages.h"
#include "agent_resources.h"

#include <atomic>

namespace
{
// The menu the desktop shows now: a click is always on it.
std::atomic<uint32_t> shown_menu{0};

void post_menu_command(int command) { postAgentMessage(uint32_t(command), shown_menu, 0); }

// Every command of a menu, submenus included.
bool menu_has(const std::vector<TrayIndicator::Item> &items, int command)
{
  // Separators ("-") and items that only open a submenu don't count, even if their command number
  // matches.
  for (const TrayIndicator::Item &i : items)
    if ((i.text != "-" && i.children.empty() && i.command == command) || menu_has(i.children, command))
      return true;
  return false;
}

// One for the whole process: a later make_desktop_tray replaces it.
void (*tray_host_listener)() = nullptr;

// The size is passed along because PNG data contains zero bytes. An unknown name gives an empty
// string.
std::string tray_picture_bytes(const std::string &name)
{
  const AgentResource *r = find_agent_resource(name.c_str());
  return r ? std::string(reinterpret_cast<const char *>(r->data), r->size) : std::string();
}

class DesktopTray final : public IAgentTray
{
public:
  void add(const std::string &icon, const std::string &tooltip, const std::vector<TrayIndicator::Item> &menu,
    uint32_t generation) override
  {
    // Set before the menu is shown, so that even the first click carries its number.
    shown_menu = generation;
    if (indicator.show(tray_picture_bytes(icon), menu, post_menu_command, nullptr, "jnagent"))
    {
      indicator.setTooltip(tooltip);
      // The listener captures nothing, which lets it become a plain function pointer. It passes on
      // only the appearance of a host, not its loss.
      indicator.setConnectionListener(+[](bool connected) {
        if (connected && tray_host_listener)
          tray_host_listener();
      });
    }
  }
  void setMenu(const std::vector<TrayIndicator::Item> &menu, uint32_t generation) override
  {
    shown_menu = generation;
    indicator.setMenu(menu);
  }
  void setIcon(const std::string &icon) override { indicator.setIcon(tray_picture_bytes(icon)); }
  void remove() override { indicator.hide(); }
  TrayIndicator::Background background() override { return indicator.background(); }

private:
  TrayIndicator indicator;
};
} // namespace

void RecordedTray::add(const std::string &icon, const std::string &tooltip, const std::vector<TrayIndicator::Item> &menu,
  uint32_t generation)
{
  menuGeneration = generation;
  shown = true;
  adds++;
  iconName = icon;
  tooltipText = tooltip;
  items = menu;
}

// False when the icon is hidden or the menu has no such item. The shown test is needed because
// remove leaves the items in place.
bool RecordedTray::pick(int command) const
{
  if (!shown || !menu_has(items, command))
    return false;
  postAgentMessage(uint32_t(command), menuGeneration, 0);
  return true;
}

std::unique_ptr<IAgentTray> make_desktop_tray(void (*onTrayHostAppeared)())
{
  // Stored before the tray exists, so that the first connection already finds it.
  tray_host_listener = onTrayHostAppeared;
  return std::make_unique<DesktopTray>();
}

float trayBackgroundGray(const TrayIndicator::Background &bg)
{
  const float r = float(bg.red) / 255.0f, g = float(bg.green) / 255.0f, b = float(bg.blue) / 255.0f;
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// White (255, 255, 255) gives a gray of 1 and the dark picture. An even 127 gives about 0.498 and
// the light one, 128 about 0.502 and the dark one. With an unknown source the colours are not
// looked at.
bool useWhiteTrayIcon(const TrayIndicator::Background &bg)
{
  return bg.source == TrayIndicator::Background::Unknown || trayBackgroundGray(bg) <= 0.5f;
}
