// The package-description update of a download project against the
// online-service stand-in and the real download engine: what gets installed,
// what the script hears, and what refusals and stops leave behind.
#include "downloader_projects.h"
#include "file_manager.h"
#include "ovp_update_description.h"
#include "respatch_progress.h"
#include "script_cb.h"
#include "fake_download_engine.h"
#include "log_file.h"
#include "test_run_state.h"
#include "test_vm.h"

#include <resPackTestFiles.h>
#include <ovd_tempFolder.h>
#include <ovd_testOvp.h>
#include <ovd_testSign.h>

#include <ov_httpTestKit.h>
#include <ov_session.h>
#include <ovload/ovd_engine.h>
#include <ovd_testLoader.h>

#include <ov_bencode.h>
#include <ov_file.h>
#include <ov_log.h>
#include <ov_logLineGate.h>
#include <ov_text.h>

#include <vbind/vbindObject.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <thread>

namespace
{
const char *const PROJECT = "proj";

// A file as both the disk and the description see it. install() writes the content and sets mtime,
// ovp_description() lists the size, hash and the same mtime, so an installed file matches its
// entry unless a test changes one side.
struct GameFile
{
  std::string path;
  std::string content;
  int64_t mtime = 1600000000;
};

// Returns the digest bytes as ov_sha1 gives them, with no conversion to hex text.
std::string sha1_of(const std::string &s)
{
  OvBytes d;
  ov_sha1((const uint8_t *)s.data(), s.size(), d);
  return std::string(d.begin(), d.end());
}

// A format-2 description of `files`; `respatch` is the encoded member or
// empty for none, `sections` encoded top-level members after "ovp".
std::string ovp_description(const std::vector<GameFile> &files, const std::string &version,
  const std::string &respatch = "", const std::string &sections = "", const std::string &project = PROJECT)
{
  std::vector<std::string> listed;
  for (const GameFile &f : files)
    listed.push_back(ovp_file2(ov_split(f.path, '/'), int64_t(f.content.size()), sha1_of(f.content),
      {{"mtime", ben::num(f.mtime)}}));
  // The single piece hash is 20 bytes of filler whatever the files hold, so it matches no real
  // content.
  const std::string info = ben::dict({{"files", ben::list(listed)}, {"name", ben::str("game")},
    {"piece length", ben::num(65536)}, {"pieces", ben::str(std::string(20, 'P'))}});
  // Bencode wants dictionary keys in sorted order, and the pairs are pushed that way. The optional
  // "respatch" therefore has to go in between "project" and "tags".
  std::vector<std::pair<std::string, std::string>> ovp = {{"ovp_version", ben::num(2)},
    {"project", ben::str(project)}};
  if (!respatch.empty())
    ovp.push_back({"respatch", respatch});
  ovp.push_back({"tags", "de"});
  ovp.push_back({"version", ben::str(version)});
  // The outer dictionary is written by hand, so `sections` is pasted in as it is: it must be
  // complete key and value pairs whose keys sort after "ovp", such as "ui".
  return "d4:info" + info + "3:ovp" + ben::dict(ovp) + sections + "e";
}

// The bytes of a zip holding one entry.
std::string zip_of(const OvPath &scratch, const std::string &entry, const std::string &content)
{
  int error = 0;
  zip_t *z = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // libzip neither copies nor frees this buffer (last argument 0) and reads it only in zip_close,
  // so `content` has to live until then.
  zip_file_add(z, entry.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0);
  zip_close(z);
  OvBytes bytes;
  ov_read_file(scratch, bytes);
  // The scratch file may lie in the game folder, so it is removed before the update looks there.
  ov_delete_file(scratch);
  return std::string(bytes.begin(), bytes.end());
}

// A file that can't be read gives "<missing>", which tells it apart from an empty file in a failed
// comparison.
std::string read(const OvPath &path)
{
  OvBytes bytes;
  return ov_read_file(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string("<missing>");
}

// Each test gets a script VM with recording callbacks, a session pointed at the local service, a
// loader and an empty game folder. The usual path is install(), serve(), update(), then pumping
// the main loop until a callback is recorded, and last a look at the files, the calls and the log.
class OvpUpdate : public ::testing::Test
{
public:
  void SetUp() override
  {
    service = ov_service();
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->reset());
    // The log and the callback queue are shared by the whole process, so what earlier tests left
    // there is cut off before anything starts.
    TestLogFile::instance().mark();
    ScriptCbQueue::instance().clear();
    ScriptCbQueue::instance().reopen();
    script_vm_opened(t.v);
    t.recordCalls();
    // The session's four kinds of hosts are the stand-in.
    session = new OvSession("ovtest", "vantorra", 0, nullptr);
    const std::string host = "127.0.0.1:" + std::to_string(service->httpsPort);
    for (uint32_t id = 40; id <= 43; id++)
      ASSERT_EQ(session->setParam(id, host.c_str()), 0u);
    // An engine that talks to nobody.
    loader = ovd_test_loader();
    // The loader checks signatures with the public half of the key that description() signs with;
    // a description from ovp_description() alone counts as unsigned.
    loader->setOvpSignKey(public_pem(key.get()));
    state.session = session;
    state.loader = loader;
    state.fileManager = &files;
    // These two counters are globals that several tests compare with exact values, so they start
    // from zero each time.
    respatch_step = 0;
    respatch_steps = 0;
  }
  // The order matters: the projects let go of their script closures while the VM is still open,
  // and they are destroyed before the session is released. Each pointer in `state` is cleared
  // before its object is released, so that nobody can reach a dead one through it.
  void TearDown() override
  {
    // The list can name one project several times, because project() adds an entry at every call,
    // also for the same folder.
    for (DownloaderProject *p : made)
      p->dropScriptState();
    state.loader = nullptr;
    if (loader)
      loader->release();
    destroy_downloader_projects();
    state.session = nullptr;
    if (session)
      session->release();
    state.fileManager = nullptr;
    ScriptCbQueue::instance().clear();
    script_vm_closing(t.v);
  }

  // The object is built from the recorder's handle before that handle is released, so the closure
  // is referenced throughout.
  Vbind::Object closure(const char *name)
  {
    HSQOBJECT o = t.recorder(name);
    Vbind::Object v(t.v, o);
    t.release(o);
    return v;
  }
  // Appended, not added: g++ 12 warns of a wrong -Wrestrict overlap for
  // "," + text + "," in some unity batches.
  std::string calls()
  {
    // A comma on both ends gives every entry the same frame, for example ",state:7,done:-,". The
    // searches can then ask for a leading comma even for the first call.
    std::string all(",");
    all.append(t.recordedCalls()).append(",");
    return all;
  }
  // Matches the start of an entry, so "error:" finds an error with any code and "error:4" asks for
  // that code. The leading comma keeps a name from matching in the middle of another.
  bool called(const std::string &what) { return calls().find("," + what) != std::string::npos; }
  // The main loop's drain, until `finished` or 30 s.
  template <class Finished>
  bool pumpUntil(Finished finished, int limit_ms = 30000)
  {
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!finished())
    {
      if (std::chrono::steady_clock::now() > end)
        return false;
      // Both the projects and the callback queue are served in every pass, and the thread sleeps
      // only if neither had anything to do. Callbacks run on this thread, so nothing is recorded
      // unless a test pumps.
      const bool more = poll_downloader_projects();
      if (!ScriptCbQueue::instance().process() && !more)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Stops at the first done or error, so a test must still check which of the two came. Callbacks
  // that arrive later need another pump.
  bool pumpUntilEnd() { return pumpUntil([&] { return called("done:") || called("error:"); }); }
  // The condition never holds, so this runs for the whole time. It is used to give an unwanted
  // callback the chance to show itself before a test expects its absence.
  void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

  // The installed game: the files on disk with their times, and `ovp` as its description.
  void install(const std::vector<GameFile> &game_files, const std::string &ovp)
  {
    for (const GameFile &f : game_files)
    {
      const OvPath p = game.at(f.path);
      ASSERT_TRUE(ov_create_folders(ov_path_parent(p.text())));
      ASSERT_TRUE(ov_write_file(p, f.content));
      // The time is set after the write, which would otherwise leave the current time and make the
      // file differ from its description.
      ASSERT_TRUE(ov_set_file_time(p, f.mtime));
    }
    // An empty `ovp` installs the files alone, without a description.
    if (!ovp.empty())
    {
      ASSERT_TRUE(ov_write_file(ovpPath(), ovp));
    }
  }
  // What the package server hands out for the project (and tag).
  void serve(const std::string &ovp, const std::string &tag = "")
  {
    // The tag is part of the file name, so the plain description ("served.ovp") and a tagged one
    // ("servedbeta.ovp") can be served side by side.
    const std::string file = "served" + tag + ".ovp";
    ASSERT_TRUE(ov_write_file(OvPath(service->filesDir + "/" + file), ovp));
    // The file is written first; this call then tells the service to answer for this project and
    // tag with a link to it.
    ASSERT_TRUE(service->control("item", R"({"proj": ")" + std::string(PROJECT) + R"(", "tag": ")" + tag +
                                           R"(", "file": ")" + file + R"(", "urls": [")" +
                                           service->https("127.0.0.1", "/files/" + file) + R"("]})"));
  }
  // A description as the maker signs it.
  std::string description(const std::vector<GameFile> &game_files, const std::string &version,
    const std::string &respatch = "", const std::string &sections = "", const std::string &project = PROJECT)
  {
    return signed_ovp(key.get(), ovp_description(game_files, version, respatch, sections, project));
  }
  DownloaderProject *project()
  {
    DownloaderProject *p = get_downloader_project(state, PROJECT, game.path.text());
    // Remembered so that TearDown can drop the script closures the project holds.
    made.push_back(p);
    return p;
  }
  // A case of its own: a game folder of its own, hence a project of its
  // own, with the calls and the log heard from now on; `previous` takes the
  // folder used so far and removes it when it goes.
  void startInNewGameFolder(TempFolder &previous)
  {
    std::swap(game.path, previous.path);
    t.recordCalls();
    TestLogFile::instance().mark();
  }
  OvPath ovpPath() const { return game.at(std::string(PROJECT) + ".ovp"); }
  OvPath backupPath() const { return game.at(std::string(PROJECT) + "_old.ovp"); }
  void update(DownloaderProject *p, const std::string &tag = "")
  {
    // The recorder names given here are the prefixes that called() and numbers_after() look for,
    // so a renamed one must be renamed in the tests too.
    p->updateOvp(ovpPath(), PROJECT, tag, closure("progress"), closure("done"), closure("error"), closure("state"));
  }

  const OvService *service = nullptr;
  // Made anew for each test, so a signature from one test's key is worth nothing in another.
  TestKey key = make_key();
  TestRunState state;
  TestVm t;
  OvSession *session = nullptr;
  IOvdLoader *loader = nullptr;
  FileManager files{false, true};
  TempFolder game;
  std::vector<DownloaderProject *> made;
};

const std::vector<GameFile> VERSION_1 = {{"game.exe", "MZ the game"}, {"data/a.bin", std::string(3000, 'a')}};
} // namespace

TEST_F(OvpUpdate, InstallsTheNewerDescriptionAndKeepsThePreviousOne)
{
  const std::string installed = description(VERSION_1, "1.0");
  install(VERSION_1, installed);
  std::vector<GameFile> next = VERSION_1;
  // Only the description changes here. The file on disk keeps its old content, which lets the end
  // of the test show that a description update does not touch game files.
  next[0].content = "MZ the game, version two";
  const std::string newer = description(next, "2.0");
  serve(newer, "beta");
  DownloaderProject *p = project();
  // The tag has to be the one served above, since no item is registered without a tag.
  update(p, "beta");
  ASSERT_TRUE(pumpUntilEnd()) << calls();
  EXPECT_TRUE(called("state:7")) << calls();
  EXPECT_TRUE(called("done:-")) << calls();
  EXPECT_FALSE(called("error:")) << calls();
  EXPECT_EQ(read(ovpPath()), newer);
  EXPECT_EQ(read(backupPath()), installed);
  EXPECT_EQ(TestLogFile::instance().count("clean install"), 0);
  // The comparison's report was taken over by the update and not left behind.
  EXPECT_TRUE(p->changedFiles.empty());
  // Nothing was patched, and the game's files are as they were.
  EXPECT_EQ(respatch_step.load(), 1);
  EXPECT_EQ(respatch_steps.load(), 0);
  EXPECT_EQ(TestLogFile::instance().count("Patching res"), 0);
  EXPECT_EQ(read(game.at("game.exe")), "MZ the game");
}

TEST_F(OvpUpdate, TheSameVersionLeavesTheGameAlone)
{
  const std::string installed = description(VERSION_1, "1.0");
  install(VERSION_1, installed);
  serve(installed);
  DownloaderProject *p = project();
  update(p);
  ASSERT_TRUE(pumpUntilEnd()) << calls();
  EXPECT_TRUE(called("done:-")) << calls();
  EXPECT_EQ(read(ovpPath()), installed);
  for (const GameFile &f : VERSION_1)
  {
    // Both content and time are compared, so rewriting a file with the same bytes would fail the
    // test as well.
    EXPECT_EQ(read(game.at(f.path)), f.content) << f.path;
    EXPECT_EQ(ov_file_mtime(game.at(f.path)), f.mtime) << f.path;
  }
}

TEST_F(OvpUpdate, RefusedDescriptionsLeaveTheInstalledOneUntouched)
{
  const std::string installed = description(VERSION_1, "1.0");
  // The hand-written entries are valid bencode with a member left out: "d3:ovpd7:project4:projee"
  // holds a project and no version. They pass the session and are refused afterwards with code 4,
  // while the HTML page already fails as a download with code 10.
  const struct
  {
    const char *name;
    std::string served;
    const char *error;
    const char *logged;
  } cases[] = {
    {"no version", "d3:ovpd7:project4:projee", "error:4", ".ovp file format error"},
    {"an empty version", description(VERSION_1, ""), "error:4", ".ovp file format error"},
    {"no project", "d3:ovpd7:version3:2.0ee", "error:4", ".ovp file format error"},
    {"another project's", description(VERSION_1, "2.0", "", "", "other"), "error:4", "describes other"},
    {"an unsigned", ovp_description(VERSION_1, "2.0"), "error:4", "is not signed by the maker"},
    // The session takes no answer that is not a description.
    {"not bencode", "<html>maintenance</html>", "error:10", "ovp download failed"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Drops the item served in the previous round, so that each case is answered with its own
    // description.
    ASSERT_TRUE(service->reset());
    t.recordCalls();
    TestLogFile::instance().mark();
    install(VERSION_1, installed);
    serve(c.served);
    update(project());
    ASSERT_TRUE(pumpUntilEnd()) << calls();
    EXPECT_TRUE(called(c.error)) << calls();
    EXPECT_FALSE(called("done:")) << calls();
    EXPECT_EQ(TestLogFile::instance().count(c.logged), 1);
    EXPECT_EQ(read(ovpPath()), installed);
    // No backup means that the refusal came before the installed description was moved aside.
    EXPECT_FALSE(ov_file_exists(backupPath()));
    // The error is told once.
    pumpFor(100);
    // The first and the last match are at the same place only if the error was recorded exactly
    // once.
    EXPECT_EQ(calls().find(c.error), calls().rfind(c.error)) << calls();
  }
}

TEST_F(OvpUpdate, AFailedRequestIsReportedAsNoDescriptionDownloaded)
{
  const std::string installed = description(VERSION_1, "1.0");
  install(VERSION_1, installed);
  const struct
  {
    const char *name;
    // Called after the service's reset, so each case meets only the trouble it arranged itself.
    // The first needs none: without serve() there is no item to find.
    std::function<void()> arrange;
  } cases[] = {
    {"no such item", [] {}},
    {"a server error", [&] { ASSERT_TRUE(service->fault("/ovitem/get_ovp.php", "*", "status", 100, "500")); }},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service->reset());
    t.recordCalls();
    TestLogFile::instance().mark();
    c.arrange();
    update(project());
    ASSERT_TRUE(pumpUntilEnd()) << calls();
    EXPECT_TRUE(called("error:10")) << calls();
    EXPECT_FALSE(called("done:")) << calls();
    // Both cases must come from the failed request itself, not from a later check of the
    // description.
    EXPECT_EQ(TestLogFile::instance().count("Couldn't perform ovmira2 action, status"), 1);
    EXPECT_EQ(read(ovpPath()), installed);
  }
}

TEST_F(OvpUpdate, MountsTheRequestedZipSectionsOfTheNewDescription)
{
  install(VERSION_1, description(VERSION_1, "1.0"));
  const std::string ui = zip_of(game.at("scratch.zip"), "hello.txt", "hello from the package");
  // The section is a top-level member whose key is the section name and whose value is the whole
  // zip as one string.
  serve(description(VERSION_1, "2.0", "", ben::str("ui") + ben::str(ui)));
  DownloaderProject *p = project();
  p->addZipSectionHandler("ui", "ui", closure("mounted"), false);
  // A handler for a section the description lacks is still called, with false, so a script waiting
  // for it is not left hanging.
  p->addZipSectionHandler("absent", "absent", closure("absent"), false);
  update(p);
  ASSERT_TRUE(pumpUntilEnd()) << calls();
  // The mount callbacks are waited for separately, as the done callback may be recorded before
  // them.
  ASSERT_TRUE(pumpUntil([&] { return called("mounted:") && called("absent:"); })) << calls();
  EXPECT_TRUE(called("mounted:true")) << calls();
  EXPECT_TRUE(called("absent:false")) << calls();
  std::string text;
  // The scratch zip is gone from disk by now, so the text can only come from the section inside
  // the description.
  ASSERT_TRUE(files.copyFile("ui/hello.txt", text));
  EXPECT_EQ(text, "hello from the package");
}

namespace
{
// A game whose "res" folder holds two packs that the new patch image both
// changes: a.grp loses r2 and gains a resource, b.grp gains one. Packs are
// rebuilt from the old ones: reused resources copied, new ones zero.
struct PatchedGame
{
  // Members are initialised in the order they are declared, so the list and the packs must stay
  // above the images built from them.
  std::string list = make_res_list({}, {"a.grp", "b.grp"});
  std::string oldA = make_grp({{"r1", "1111"}, {"r2", "2222"}});
  std::string oldB = make_grp({{"s", "SSS"}});
  std::string newA = make_grp({{"r1", "1111"}, {"fresh", std::string(5, '\0')}});
  std::string newB = make_grp({{"s", "SSS"}, {"t", std::string(1, '\0')}});
  std::string oldImage = make_patch_image("res/", list, {{"a.grp", oldA}, {"b.grp", oldB}});
  std::string newImage = make_patch_image("res/", list, {{"a.grp", newA}, {"b.grp", newB}});

  std::vector<GameFile> before() const
  {
    return {{"game.exe", "MZ"}, {"res/resPacks.blk", list}, {"res/a.grp", oldA}, {"res/b.grp", oldB},
      {"res/grp_hdr.arkfs.bin", oldImage}};
  }
  // The new description changes only a.grp's content.
  std::vector<GameFile> after() const
  {
    // b.grp is listed with its old content although newImage already describes newB. This mismatch
    // lets a test tell whether the packs were picked by the comparison or by the image.
    return {{"game.exe", "MZ"}, {"res/resPacks.blk", list}, {"res/a.grp", newA}, {"res/b.grp", oldB},
      {"res/grp_hdr.arkfs.bin", newImage}};
  }
};

std::vector<int> numbers_after(const std::string &calls, const std::string &name)
{
  std::vector<int> out;
  // The offset skips the comma, the name and the colon: for ",state:7," and "state" that is 5 + 2
  // = 7 characters, which lands on the 7. atoi stops at the next comma.
  for (size_t at = calls.find("," + name + ":"); at != std::string::npos; at = calls.find("," + name + ":", at + 1))
    out.push_back(atoi(calls.c_str() + at + name.size() + 2));
  return out;
}
} // namespace

TEST_F(OvpUpdate, RebuildsTheResourcePacksTheComparisonFoundChangedWithProgress)
{
  const PatchedGame g;
  const struct
  {
    const char *name;
    std::vector<GameFile> described;
    // Whether b.grp is rebuilt as well; a.grp is rebuilt in both cases.
    bool bRebuilt;
  } cases[] = {
    // The comparison reports a.grp only, so b.grp is left as it is.
    {"a.grp changed", g.after(), false},
    // No report: every pack is considered.
    {"no file changed", g.before(), true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder previous;
    // Without a new folder the second case would find the cache and the new image that the first
    // one left behind.
    startInNewGameFolder(previous);
    install(g.before(), description(g.before(), "1.0"));
    serve(description(c.described, "2.0", ben::str(g.newImage)));
    update(project());
    ASSERT_TRUE(pumpUntilEnd()) << calls();
    ASSERT_TRUE(called("done:-")) << calls();
    EXPECT_EQ(TestLogFile::instance().count("Patching res"), 1);

    // The patcher's stages in order, after the download's state 7.
    std::vector<int> patch_states;
    // States below 7 are left out, so the check covers the order from the download's state onward
    // and nothing before it.
    for (int s : numbers_after(calls(), "state"))
      if (s >= 7)
        patch_states.push_back(s);
    EXPECT_EQ(patch_states, (std::vector<int>{7, 8, 9, 10, 11})) << calls();
    const std::vector<int> progress = numbers_after(calls(), "progress");
    ASSERT_FALSE(progress.empty()) << calls();
    EXPECT_EQ(progress.back(), 100);
    // Equal neighbours pass, so a value may be repeated but must never go down.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << calls();

    // A rebuilt pack goes to the package cache and leaves the game folder.
    const OvPath cache = game.at(std::string(PROJECT) + "_ovpcache");
    // Compared byte for byte with a pack built by the test, so the kept r1, the dropped r2 and the
    // zeroed "fresh" are all covered.
    EXPECT_EQ(read(ov_path_join(cache, "res/a.grp")), g.newA);
    EXPECT_FALSE(ov_file_exists(game.at("res/a.grp")));
    if (c.bRebuilt)
    {
      EXPECT_EQ(read(ov_path_join(cache, "res/b.grp")), g.newB);
      EXPECT_FALSE(ov_file_exists(game.at("res/b.grp")));
    }
    else
    {
      EXPECT_EQ(read(game.at("res/b.grp")), g.oldB);
      EXPECT_FALSE(ov_file_exists(ov_path_join(cache, "res/b.grp")));
    }
    // The patch image itself becomes the folder's new header file.
    EXPECT_EQ(read(game.at("res/grp_hdr.arkfs.bin")), g.newImage);
    EXPECT_EQ(respatch_step.load(), 1);
    EXPECT_EQ(respatch_steps.load(), 0);
  }
}

TEST_F(OvpUpdate, PatchRecordsCountTheirStepsAndSkipMissingFolders)
{
  const PatchedGame g;
  install(g.before(), description(g.before(), "1.0"));
  // Here "respatch" is a list of records, each with its own folders and image, in place of one
  // image string. The first record has one folder that exists and one that doesn't, the second
  // only a missing one.
  const std::string records = ben::list(
    {ben::dict({{"folders", ben::strs({"res", "missing"})}, {"patch", ben::str(g.newImage)}}),
      ben::dict({{"folders", ben::strs({"gone"})}, {"patch", ben::str(g.newImage)}})});
  serve(description(g.after(), "2.0", records));
  update(project());
  ASSERT_TRUE(pumpUntilEnd()) << calls();
  ASSERT_TRUE(called("done:-")) << calls();
  // The counter starts at 1 and goes up once per record, so two records end at 3. The second
  // record counts although it had no folder to patch.
  EXPECT_EQ(respatch_step.load(), 3);
  EXPECT_EQ(respatch_steps.load(), 2);
  // A missing folder is only logged; the update still ends with done, and the record's other
  // folder is patched.
  EXPECT_EQ(TestLogFile::instance().count("Resource patch target " + game.at("missing").text() + " doesn't exist"), 1);
  EXPECT_EQ(TestLogFile::instance().count("Resource patch target " + game.at("gone").text() + " doesn't exist"), 1);
  // This line belongs to the single-image form: it stays away here although the next check shows
  // that res was patched.
  EXPECT_EQ(TestLogFile::instance().count("Patching res"), 0);
  EXPECT_EQ(read(game.at("res/grp_hdr.arkfs.bin")), g.newImage);
}

TEST_F(OvpUpdate, AfterACleanInstallTheNextUpdateOfTheRunSkipsThePatch)
{
  const PatchedGame g;
  // Nothing is installed beforehand, and that makes the first update a clean install.
  serve(description(g.after(), "2.0", ben::str(g.newImage)));
  DownloaderProject *p = project();
  update(p);
  ASSERT_TRUE(pumpUntilEnd()) << calls();
  EXPECT_TRUE(called("done:-")) << calls();
  EXPECT_EQ(TestLogFile::instance().count("No previous .ovp file found, so it is clean install"), 1);
  EXPECT_EQ(TestLogFile::instance().count("Patching res"), 1);
  EXPECT_TRUE(ov_folder_exists(game.at(std::string(PROJECT) + "_ovpcache/res")));

  // The record is started afresh, or the first update's done would end the next wait at once.
  t.recordCalls();
  TestLogFile::instance().mark();
  // Same project, same served description: a previous .ovp exists now, so the clean install
  // message is gone, and the patch is not applied a second time.
  update(p);
  ASSERT_TRUE(pumpUntilEnd()) << calls();
  EXPECT_TRUE(called("done:-")) << calls();
  EXPECT_EQ(TestLogFile::instance().count("clean install"), 0);
  EXPECT_EQ(TestLogFile::instance().count("Patching res"), 0);
}

TEST_F(OvpUpdate, AStopOnceTheDescriptionIsInstalledStillMountsTheSectionsButPatchesNothing)
{
  const PatchedGame g;
  const struct
  {
    const char *name;
    bool atTheSave;
  } cases[] = {
    // The worker waits for the comparison, which never reports.
    {"during the comparison", false},
    // Set on the worker's own thread as the engine logs the saved
    // description, before the worker looks at its stop event again.
    {"as the description is saved", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder previous;
    startInNewGameFolder(previous);
    install(g.before(), description(g.before(), "1.0"));
    const std::string ui = zip_of(game.at("scratch.zip"), "hello.txt", "hello");
    serve(description(g.after(), "2.0", ben::str(g.newImage), ben::str("ui") + ben::str(ui)));
    // An engine whose comparison never reports.
    FakeDownloadProject engine(PROJECT);
    engine.ovpPath = ovpPath().text();
    DownloaderProject *p = attach_fake_project(state, engine, PROJECT, game.path.text());
    made.push_back(p);
    p->addZipSectionHandler("ui", "ui", closure("mounted"), false);
    if (c.atTheSave)
    {
      // Made before the update starts, so the line can't be logged before anyone watches for it.
      LogLineGate saved("New .ovp saved to");
      update(p);
      ASSERT_TRUE(saved.reached(30000)) << calls();
      // The event is set directly, with no main-loop pass since the update began. stopDownload()
      // follows only after the gate has gone at the end of this block.
      p->worker->stopEvent.set();
    }
    else
    {
      update(p);
      // Installed: the worker now waits for the comparison.
      ASSERT_TRUE(pumpUntil([&] { return ov_file_exists(backupPath()); })) << calls();
      pumpFor(100);
      // Sections are not mounted while the comparison is pending, so the mount seen below is
      // brought about by the stop.
      EXPECT_FALSE(called("mounted:")) << calls();
    }
    p->stopDownload();
    ASSERT_TRUE(pumpUntil([&] { return called("mounted:"); })) << calls();
    EXPECT_TRUE(called("mounted:true")) << calls();
    pumpFor(100);
    EXPECT_FALSE(called("done:")) << calls();
    // State 8 is the first one after the download's 7 when packs are patched, so its absence shows
    // that patching never began.
    EXPECT_FALSE(called("state:8")) << calls();
    EXPECT_EQ(read(game.at("res/a.grp")), g.oldA);
    EXPECT_EQ(read(game.at("res/grp_hdr.arkfs.bin")), g.oldImage);
    EXPECT_EQ(TestLogFile::instance().count("Patching res"), 0);
    // The engine is a local of this round, while the project lives on until TearDown; the pointer
    // is cleared so that it doesn't outlive the engine.
    p->project = nullptr;
  }
}

TEST_F(OvpUpdate, TheMainThreadGoesOnWhileTheRequestRunsAndAStopEndsItSilently)
{
  const std::string installed = description(VERSION_1, "1.0");
  install(VERSION_1, installed);
  serve(description(VERSION_1, "2.0"));
  ASSERT_TRUE(service->fault("/ovitem/get_ovp.php", "*", "slow", 1, "2"));
  DownloaderProject *p = project();
  const auto start = std::chrono::steady_clock::now();
  update(p);
  // update() has to return while the slowed request is still running, so the work can't be done on
  // the calling thread.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The state arrives while the request is still out.
  ASSERT_TRUE(pumpUntil([&] { return called("state:7"); }, 1500)) << calls();
  p->stopDownload();
  // Leaves time for a late callback, since the test claims that neither done nor error follows a
  // stop.
  pumpFor(300);
  EXPECT_FALSE(called("done:")) << calls();
  EXPECT_FALSE(called("error:")) << calls();
  EXPECT_EQ(read(ovpPath()), installed);
  EXPECT_FALSE(ov_file_exists(backupPath()));
}

TEST(ResPatchMember, RecordsNeedAPatchAndAFolder)
{
  const std::string image = ben::str("IMAGE");
  const struct
  {
    const char *name;
    std::string member;
    // What is expected to survive the reading: one entry per kept record, with repeated folder
    // names merged and the rest in byte order, hence "RES" before "res". A record without a usable
    // folder or patch is dropped alone, and the good ones beside it stay.
    std::vector<std::vector<std::string>> folders; // per record
    std::string single;
  } cases[] = {
    {"one image", image, {}, "IMAGE"},
    {"not a string", "i5e", {}, ""},
    {"names repeated", "l" + ben::dict({{"folders", ben::strs({"res", "res", "ui"})}, {"patch", image}}) + "e",
      {{"res", "ui"}}, ""},
    // Folder names are compared as the file system does, letter case kept.
    {"names in two cases", "l" + ben::dict({{"folders", ben::strs({"res", "RES"})}, {"patch", image}}) + "e",
      {{"RES", "res"}}, ""},
    {"an empty patch", "l" + ben::dict({{"folders", ben::strs({"res"})}, {"patch", ben::str("")}}) + "e", {}, ""},
    {"no folders", "l" + ben::dict({{"folders", "le"}, {"patch", image}}) + "e", {}, ""},
    {"only empty folder names", "l" + ben::dict({{"folders", ben::strs({""})}, {"patch", image}}) + "e", {}, ""},
    {"a good and a bad record",
      "l" + ben::dict({{"patch", image}}) + ben::dict({{"folders", ben::strs({"a"})}, {"patch", image}}) + "e",
      {{"a"}}, ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    OvBencode reader;
    // The member is parsed on its own, so the reader's root is the value that would stand under
    // "respatch".
    ASSERT_TRUE(reader.parseString(c.member));
    const ResPatch patch = read_res_patch(reader.root);
    EXPECT_EQ(std::string(patch.single.begin(), patch.single.end()), c.single);
    std::vector<std::vector<std::string>> folders;
    for (const ResPatchRecord &r : patch.records)
    {
      EXPECT_EQ(std::string(r.patch.begin(), r.patch.end()), "IMAGE");
      // Added before the folders are copied, so a record kept without any folder would show up as
      // an empty entry and fail the comparison.
      folders.emplace_back();
      for (const OvPath &f : r.folders)
        folders.back().push_back(f.text());
    }
    EXPECT_EQ(folders, c.folders);
  }
}
