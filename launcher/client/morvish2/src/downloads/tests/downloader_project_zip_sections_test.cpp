// Zip archives inside a package description, mounted into the file manager
// and announced to scripts through a closure or an event-bus event.
#include "downloader_projects.h"
#include "crafted_zip.h"
#include "fake_download_engine.h"
#include "script_host_fixture.h"

#include <ovd_testOvp.h>

#include <ov_file.h>
#include <util/kvl_delayedAction.h>

#include <vbind/vbindObject.h>

#include <thread>

namespace
{
// Both routes print to the log in different words, so a test can tell which one was taken. The
// closure named never should stay silent, because the first test registers it and then replaces
// it.
const char SCRIPT[] = "let { subscribe } = require(\"eventbus\")\n"
                      "subscribe(\"menu_mounted\", @(p) print(\"event mounted=\" + p.mounted + \" files=\" + "
                      "\",\".join(p.files) + \"\\n\"))\n"
                      "::onMounted <- @(ok) print(\"closure mounted=\" + ok + \"\\n\")\n"
                      "::never <- @(ok) print(\"replaced handler told\\n\")\n";

class ZipSectionsTest : public ScriptHostTest
{
protected:
  // The scripts must be up before a test looks up a closure, and the loader must be set before the
  // project is made. The archive is stored in the package as a length-prefixed key and value:
  // "4:menu" is the four-letter key, and ben::str adds the bytes behind it. The project finds the
  // package through the path set on its fake engine project.
  void SetUp() override
  {
    start({{"script.nut", SCRIPT}});
    ASSERT_TRUE(init_script());
    state.loader = &loader;
    const std::vector<char> zip = zipBytes({{"a.css", "body{}"}, {"b.png", "PNG"}});
    const std::string bytes(zip.begin(), zip.end());
    ovp = "/tmp/zip_sections_" + std::to_string(getpid()) + ".ovp";
    ASSERT_TRUE(ov_write_file(OvPath(ovp), ovp_format2({ovp_file2({"game.exe"})}, "de", "4:menu" + ben::str(bytes))));
    p = get_downloader_project(state, "P", "/games/p");
    static_cast<FakeDownloadProject *>(p->project.load())->ovpPath = ovp;
  }
  // Projects go first, while the loader and the script machine they were given are still in place.
  void TearDown() override
  {
    destroy_downloader_projects();
    state.loader = nullptr;
    ov_delete_file(OvPath(ovp));
    ScriptHostTest::TearDown();
  }
  // The name must exist in the root table. sq_get puts the value where the key was, so two items
  // remain, the table and the value, and both are popped. The Object is built before that, while
  // the stack still holds the value.
  Vbind::Object global(const char *name)
  {
    HSQUIRRELVM v = script_vm();
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_get(v, -2);
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    Vbind::Object value(v, o);
    sq_pop(v, 2);
    return value;
  }
  Vbind::Object text(const char *s)
  {
    HSQUIRRELVM v = script_vm();
    sq_pushstring(v, s, -1);
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    Vbind::Object value(v, o);
    sq_poptop(v);
    return value;
  }
  // A step may queue work for another queue, so one pass over the three is not enough; four rounds
  // let such chains run out.
  void deliver()
  {
    for (int i = 0; i < 4; i++)
    {
      perform_delayed_actions();
      while (ScriptCbQueue::instance().process())
      {
      }
      process_script_events();
    }
  }

  FakeDownloadLoader loader{0};
  std::string ovp;
  DownloaderProject *p = nullptr;
};
} // namespace

TEST_F(ZipSectionsTest, EachHandlerIsToldWhetherItsSectionWasMountedAndWhichFilesItBrought)
{
  EXPECT_FALSE(p->handleZipSections()) << "no handler yet";
  // The second registration under the same first argument replaces this one, so the closure must
  // never print.
  p->addZipSectionHandler("menu", "menu", global("never"), false);
  p->addZipSectionHandler("menu", "menu", text("menu_mounted"), false);
  // The package has no such section. Its handler is still called, with false, and
  // handleZipSections still returns true because a section was handled.
  p->addZipSectionHandler("absent", "extra", global("onMounted"), false);
  EXPECT_TRUE(p->handleZipSections());
  deliver();
  const std::string log = TestLogFile::instance().since();
  EXPECT_NE(log.find("event mounted=true files=menu/a.css,menu/b.png"), std::string::npos) << log;
  EXPECT_NE(log.find("closure mounted=false"), std::string::npos) << log;
  EXPECT_EQ(log.find("replaced handler told"), std::string::npos) << log;
  std::string css;
  EXPECT_TRUE(fm->copyFile("menu/a.css", css));
  EXPECT_EQ(css, "body{}");
}

TEST_F(ZipSectionsTest, AMountOnAWorkerAnnouncesOnTheMainThread)
{
  p->addZipSectionHandler("menu", "menu", text("menu_mounted"), false);
  std::thread worker([this] { p->mountZipSections(); });
  worker.join();
  EXPECT_EQ(TestLogFile::instance().count("event mounted="), 0) << "nothing reaches the scripts before the main loop";
  deliver();
  EXPECT_EQ(TestLogFile::instance().count("event mounted=true"), 1);
}

TEST_F(ZipSectionsTest, WithoutThePackageDescriptionNobodyIsTold)
{
  p->addZipSectionHandler("menu", "menu", global("onMounted"), false);
  ov_delete_file(OvPath(ovp));
  EXPECT_FALSE(p->handleZipSections());
  deliver();
  EXPECT_EQ(TestLogFile::instance().count("closure mounted"), 0);
}

TEST_F(ZipSectionsTest, AnEntryWithAForgedSizeIsSkippedAndTheSectionStillMounted)
{
  // The second entry holds the four bytes of "tiny" but claims 1 << 60 of them.
  const std::string zip = crafted_zip({{"a.css", "body{}"}, {"huge.bin", "tiny", uint64_t(1) << 60, true}});
  ASSERT_TRUE(ov_write_file(OvPath(ovp), ovp_format2({ovp_file2({"game.exe"})}, "de", "4:menu" + ben::str(zip))));
  p->addZipSectionHandler("menu", "menu", text("menu_mounted"), false);
  EXPECT_TRUE(p->handleZipSections());
  deliver();
  // The line break in the expected text matters: it proves that the list ends after a.css.
  EXPECT_EQ(TestLogFile::instance().count("event mounted=true files=menu/a.css\n"), 1) << TestLogFile::instance().since();
  EXPECT_EQ(TestLogFile::instance().count("Couldn't read menu/huge.bin from .zip"), 1);
}
