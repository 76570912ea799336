#include "agent_tray.h"

#include "agent_messages.h"
#include "agent_resources.h"

namespace
{
void post_menu_command(int command) { postAgentMessage(uint32_t(command), 0, 0); }

// Every command of a menu, submenus included.
bool menu_has(const std::vector<TrayIndicator::Item> &items, int command)
{
  for (const TrayIndicator::Item &i : items)
    if ((i.text != "-" && i.children.empty() && i.command == command) || menu_has(i.children, command))
      return true;
  return false;
}

void (*tray_host_listener)() = nullptr;

class DesktopTray final : public IAgentTray
{
public:
  void add(const std::string &icon, const std::string &tooltip, const std::vector<TrayIndicator::Item> &menu) override
  {
    if (indicator.show(agent_resource_file(icon.c_str()), menu, post_menu_command, "jnagent"))
    {
      indicator.setTooltip(tooltip);
      indicator.setConnectionListener(+[](bool connected) {
        if (connected && tray_host_listener)
          tray_host_listener();
      });
    }
  }
  void setMenu(const std::vector<TrayIndicator::Item> &menu) override { indicator.setMenu(menu); }
  void setIcon(const std::string &icon) override { indicator.setIcon(agent_resource_file(icon.c_str())); }
  void remove() override { indicator.hide(); }

private:
  TrayIndicator indicator;
};
} // namespace

void RecordedTray::add(const std::string &icon, const std::string &tooltip, const std::vector<TrayIndicator::Item> &menu)
{
  shown = true;
  adds++;
  iconName = icon;
  tooltipText = tooltip;
  items = menu;
}

bool RecordedTray::pick(int command) const
{
  if (!shown || !menu_has(items, command))
    return false;
  post_menu_command(command);
  return true;
}

std::unique_ptr<IAgentTray> make_desktop_tray(void (*onTrayHostAppeared)())
{
  tray_host_listener = onTrayHostAppeared;
  return std::make_unique<DesktopTray>();
}

bool useWhiteTrayIcon() { return true; }
