// What settings.blk of the UI archive makes of the launcher's download
// loader: the deployment's network defaults unless loopbackOnly keeps it to
// this machine, as every test archive does.
#include "app_main.h"
#include "file_manager.h"
#include "launcher_run.h"
#include "test_run_state.h"

#include <ovload/ovd_engine.h>
#include <tempDir.h>

#include <ioSys/kvl_dataBlock.h>

TEST(LauncherSettings, LoopbackOnlyKeepsTheDownloadLoaderToThisMachine)
{
  // These are process-wide statics that the test does not put back, so they stay false for tests
  // that run later in the same program.
  DataBlock::fatalOnLoadError = DataBlock::fatalOnBadValue = DataBlock::fatalOnMissingParam =
    DataBlock::fatalOnWrongType = false;
  const struct
  {
    const char *name, *setting;
    bool keptLocal;
  } cases[] = {
    {"no setting: the deployment's defaults", "", false},
    {"switched off", "loopbackOnly:b=no\n", false},
    {"switched on", "loopbackOnly:b=yes\n", true},
  };
  TestRunState s;
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    const TempDir folder("launcher_settings");
    ASSERT_FALSE(folder.path.empty());
    const std::string archive = folder.file("launcherr.dat");
    ASSERT_TRUE(write_zip(archive, {{"settings.blk", std::string("appId:t=\"ovtest\"\n") + c.setting},
                                     {"version.txt", "1.2.3\n"}}));
    const std::string bytes = read_text(archive);
    FileManager files(false, true);
    ASSERT_TRUE(files.mountZipBuffer("", std::vector<char>(bytes.begin(), bytes.end()), nullptr));
    IOvdLoader *loader = IOvdLoader::create(OvPath());
    s.fileManager = &files;
    s.loader = loader;
    EXPECT_TRUE(read_launcher_settings(s));
    // The settings are copied out here because the loader is released before the checks. The
    // state's pointers are cleared first, so it is not left pointing at a released loader or at
    // the local file manager.
    const IOvdLoader::Settings made = loader->settings();
    s.loader = nullptr;
    s.fileManager = nullptr;
    loader->release();
    EXPECT_EQ(made.dht, !c.keptLocal);
    EXPECT_EQ(made.lsd, !c.keptLocal);
    EXPECT_EQ(made.upnp, !c.keptLocal);
    EXPECT_EQ(made.natpmp, !c.keptLocal);
    EXPECT_EQ(made.listenAddress, c.keptLocal ? "127.0.0.1" : "");
    EXPECT_EQ(made.dhtBootstrapNodes.empty(), c.keptLocal);
  }
}
