// The launcher's projects over the real download engine and a small
// installed game.
#include "project_files_check.h"
#include "downloader_project_fixture.h"

#include <ovload/ovd_engine.h>
#include <ovd_testLoader.h>
#include <ovd_testGame.h>

#include <ov_file.h>

TEST_F(DownloaderProjectTest, AFastCheckOfAnInstalledGameAnswersThroughTheLauncherProject)
{
  TestKey maker = make_key();
  TempFolder store;
  IOvdLoader *engine_loader = ovd_test_loader(store.path);
  // The loader gets the public half of the key that each game below is made with.
  engine_loader->setOvpSignKey(public_pem(maker.get()));
  state.loader = engine_loader;
  static const struct
  {
    const char *name;
    void (*damage)(TestGame &);
    int result;
    const char *readmeStatus;
  } CASES[] = {
    {"intact", [](TestGame &) {}, 1, "status:i=1"},
    {"a file of another size", [](TestGame &g) { ov_write_file(g.at("data/readme.txt"), "longer text"); }, 0,
      "status:i=3"},
  };
  int round = 0;
  for (const auto &c : CASES)
  {
    SCOPED_TRACE(c.name);
    // The rows use game1 and game2, so the second cannot meet the project of the first.
    TestGame game(maker.get(), "game" + std::to_string(++round));
    c.damage(game);
    EXPECT_EQ(check_project_files_sync(state, game.dir.path.text(), game.name, nullptr), c.result);
    OvBytes status;
    ASSERT_TRUE(ov_read_file(game.at("content/" + game.name + ".blk"), status));
    const std::string text(status.begin(), status.end());
    const size_t readme = text.find("path:t=\"data/readme.txt\"");
    ASSERT_NE(readme, std::string::npos) << text;
    // The search starts at the readme's path, so it finds the status of that entry and not of an
    // earlier one: 1 when intact, 3 after the size changed.
    EXPECT_EQ(text.compare(text.find("status:i=", readme), strlen(c.readmeStatus), c.readmeStatus), 0) << text;
    EXPECT_EQ(text.find("pak/one.dat"), std::string::npos) << "entries of archives are left out";
  }
  engine_loader->release();
  // The fixture's own loader goes back in, so the run state does not keep a pointer to the one
  // just released.
  state.loader = &loader;
}
