// The tray menu's texts come from the localization table of the language in
// force when the icon is shown; a key the table lacks shows as itself.
#include "window_fixture.h"

#include <util/kvl_localization.h>

namespace
{
std::vector<std::string> menuTexts()
{
  std::vector<std::string> texts;
  for (const TrayIndicator::Item &item : window_record().trayMenuItems)
    texts.push_back(item.text);
  return texts;
}
} // namespace

TEST_F(WindowTest, TrayMenuTextsAreLocalizedWhenTheIconIsShown)
{
  static const struct
  {
    const char *csv, *lang;
    std::vector<std::string> texts;
  } CASES[] = {
    {nullptr, nullptr, {"open_launcher", "-", "exit"}},
    {"tray_menu.csv", "German", {"Launcher \xc3\xb6" "ffnen", "-", "Beenden"}},
    {"tray_menu.csv", "English", {"Open Launcher", "-", "Quit"}},
    {"tray_menu_partial.csv", "English", {"open_launcher", "-", "Quit"}},
  };
  openPage("<body style='width:200px;height:100px'>");
  for (const auto &c : CASES)
  {
    loc_unload();
    if (c.csv)
    {
      ASSERT_TRUE(loc_load_csv_file((std::string(KV_TEST_DATA_DIR "/") + c.csv).c_str(), c.lang));
    }
    // The window's menu was built before the table was loaded.
    ASSERT_TRUE(add_tray_icon());
    EXPECT_EQ(menuTexts(), c.texts) << (c.csv ? c.csv : "no table") << " " << (c.lang ? c.lang : "");
    const std::vector<TrayIndicator::Item> &items = window_record().trayMenuItems;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].command, TRAY_MENU_OPEN);
    EXPECT_TRUE(items[0].isDefault);
    EXPECT_EQ(items[2].command, TRAY_MENU_EXIT);
    EXPECT_FALSE(items[2].isDefault);
    remove_tray_icon();
  }
  loc_unload();
}
