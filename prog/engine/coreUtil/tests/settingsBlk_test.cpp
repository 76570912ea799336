/*
 * Walks the settings blocks through their life in one test: no getters, installation, a repeated
 * installation, release and use after the release. The steps share process-wide state and depend
 * on their order.
 */
#include <startup/kvl_settingsBlk.h>
#include <ioSys/kvl_dataBlock.h>

#include <gtest/gtest.h>

TEST(SettingsBlk, GettersAreInstalledOnceAndTheReleaseEmptiesBothBlocks)
{
  // Holds only while nothing else in this test process has installed the getters before.
  EXPECT_EQ(get_settings_blk, nullptr) << "nothing before start-up installs them";
  init_settings_blk_getters();
  ASSERT_NE(get_settings_blk, nullptr);
  ASSERT_NE(get_game_params_blk, nullptr);
  DataBlock *settings = get_settings_blk(), *params = get_game_params_blk();
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(params, nullptr);
  EXPECT_NE(settings, params);

  settings->setStr("language", "English");
  settings->addNewBlock("debug")->setStr("L10nMsg", "x");
  params->addInt("maxPlayers", 16);
  // The values written above must survive this call, so it may neither replace nor empty the
  // blocks.
  init_settings_blk_getters();
  EXPECT_EQ(get_settings_blk(), settings) << "a second call keeps the blocks";
  EXPECT_STREQ(get_settings_blk()->getStr("language", ""), "English");

  release_settings_blk_getters();
  EXPECT_EQ(get_settings_blk(), settings) << "still answerable during exit";
  EXPECT_EQ(settings->paramCount() + settings->blockCount(), 0u);
  EXPECT_EQ(params->paramCount(), 0u);
  settings->setStr("language", "German");
  EXPECT_STREQ(get_settings_blk()->getStr("language", ""), "German") << "an emptied block is a usable block";
}
