// Links in a game folder that lead out of it, as every action meets them: a
// listed file that is a symbolic link to a file elsewhere, a read-only
// listed file and an archive entry that are hard links of files elsewhere,
// a listed folder that is a link (a player who moved "maps" to another disk
// and linked it back) holding a file the next version drops, one whose
// files the next version all drops, a link over the folder an archive
// unpacks into, and a link to a folder the game does not list with a file
// the cleanup masks name. What the links lead to never changes, whatever
// the action; the actions that write put files and folders of the game's
// own in the links' places.
#include "ovd_project.h"
#include "ovd_testDownload.h"
#include <ovd_testGame.h>

#include <ov_logCapture.h>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const int64_t INSTALLED_TIME = 1600000000;
const std::string NEW_TOOL = "tool v2!", NEW_ENTRY = "entry v2!";

struct GameLinks;

struct LinkAction
{
  const char *name;
  std::function<void(GameLinks &)> run;
  // The action leaves the new version installed.
  bool installs;
};
void PrintTo(const LinkAction &action, std::ostream *out) { *out << action.name; }

struct GameLinks : DownloadFixture, ::testing::WithParamInterface<LinkAction>
{
  GameLinks() { cb.queued = false; }

  // Version 1 installed, its files where the links say, then version 2
  // published beside it (version 1's description becomes the backup).
  void installWithLinks()
  {
    const std::vector<LayoutFile> v1 = version({{"hard.bin", 0, std::string(30000, 'h')},
                                                 {"link.bin", 0, std::string(30000, 'l')},
                                                 {"maps/arena.map", 0, "arena"}, {"retired/old.map", 0, "old"}},
      "tool v1", "entry v1");
    writeGame(v1, true, "proj", TAGS);
    for (const LayoutFile &file : v1)
      install_test_file(game.path, {file.path, file.content, INSTALLED_TIME});
    install_test_file(game.path, {"data/unpacked/tool", "tool v1", TestGame::ENTRY_TIME});
    install_test_file(game.path, {"data/entry.txt", "entry v1", TestGame::ENTRY_TIME});
    install_test_file(outside.path, {"other/stray.map", "stray", INSTALLED_TIME});
    ASSERT_EQ(symlink(outside.at("other").c_str(), game.at("other").c_str()), 0);
    moveOutAndLinkBack("link.bin");
    moveOutAndLinkBack("maps");
    moveOutAndLinkBack("retired");
    moveOutAndLinkBack("data/unpacked", "unpacked");
    ASSERT_EQ(chmod(outside.at("unpacked/tool").c_str(), 0644), 0);
    for (const char *name : {"hard.bin", "data/entry.txt"})
      ASSERT_EQ(link(game.at(name).c_str(), outside.at(ov_path_file_name(name).text()).c_str()), 0);
    // The download makes a read-only file writable; the other name keeps
    // its mode.
    ASSERT_EQ(chmod(game.at("hard.bin").c_str(), 0444), 0);
    ASSERT_TRUE(ov_rename_file(game.at("game.ovp"), game.at("game_old.ovp"), false));
    published = version({{"hard.bin", 0, std::string(40000, 'H')}, {"link.bin", 0, std::string(40000, 'L')},
                          {"maps/new.map", 0, "new map"}},
      NEW_TOOL, NEW_ENTRY);
    writeGame(published, true, "proj", TAGS);
  }
  // The files every version has around the given ones, in package order.
  std::vector<LayoutFile> version(const std::vector<LayoutFile> &own, const std::string &tool, const std::string &entry)
  {
    std::vector<LayoutFile> files = {{"bin/game.exe", 0, std::string(20000, 'e')}};
    files.insert(files.end(), own.begin(), own.end());
    files.push_back({"maps/keep.map", 0, std::string(20000, 'k')});
    files.push_back({"data/arc.zip", 0,
      test_zip_bytes({{"unpacked/tool", tool, 0}, {"entry.txt", entry, 0}}, seed.at("a.zip"), TestGame::ENTRY_TIME)});
    files.push_back({"last.pak", 0, "last file"});
    return files;
  }
  void moveOutAndLinkBack(const std::string &path, const std::string &outside_name = {})
  {
    const OvPath away = outside.at(outside_name.empty() ? path : outside_name);
    ASSERT_TRUE(ov_rename_file(game.at(path), away, true));
    ASSERT_EQ(symlink(away.c_str(), game.at(path).c_str()), 0);
  }

  // Every file below a folder with what an action could change of it.
  static std::map<std::string, std::string> filesBelow(const OvPath &folder)
  {
    std::map<std::string, std::string> out;
    for (const OvPath &file : ov_find_files(folder, "*.*", true))
    {
      struct stat st = {};
      lstat(file.c_str(), &st);
      out[ov_path_relative(file, folder).text()] = ovd_file_sha1_hex(file) + " time " +
                                                    std::to_string(st.st_mtim.tv_sec) + " mode " +
                                                    std::to_string(st.st_mode & 07777);
    }
    return out;
  }
  // The file is the game's own, no link on its way from the game folder,
  // and holds `content`.
  void expectOwnFile(const std::string &path, const std::string &content)
  {
    std::string at = game.path.text();
    struct stat st = {};
    for (const std::string &part : ov_split(path, '/'))
    {
      at += "/" + part;
      ASSERT_EQ(lstat(at.c_str(), &st), 0) << at;
      EXPECT_FALSE(S_ISLNK(st.st_mode)) << at;
    }
    EXPECT_EQ(st.st_nlink, 1u) << path;
    EXPECT_EQ(ovd_file_sha1_hex(game.at(path)), ovd_sha1_hex((const uint8_t *)content.data(), content.size())) << path;
  }

  // Starts an action and waits for a line of the callback that begins with
  // one of `ends`.
  bool runUntil(const std::function<void()> &start, const std::vector<std::string> &ends)
  {
    seen.clear();
    start();
    return collectUntil([&ends](const std::vector<std::string> &lines) {
      for (const std::string &l : lines)
        for (const std::string &end : ends)
          if (l.rfind(end, 0) == 0)
            return true;
      return false;
    });
  }

  static const std::string TAGS;
  TempFolder outside;
  std::vector<LayoutFile> published;
  std::unique_ptr<OvdProject> project;
};
const std::string GameLinks::TAGS = ovp_tags({{"exe", {{"", {"data/arc.zip"}}}}});

OvdProject &project_of(GameLinks &t)
{
  t.project = std::make_unique<OvdProject>(t.loader, "game", t.game.path, &t.cb);
  t.project->addCleanupMask("*.map");
  return *t.project;
}

const LinkAction ACTIONS[] = {
  {"Update", [](GameLinks &t) { ASSERT_TRUE(t.runUntil([&] { project_of(t).update(); }, {"download done"})); }, true},
  {"FastCheckThenDownload",
    [](GameLinks &t) {
      OvdProject &p = project_of(t);
      ASSERT_TRUE(t.runUntil([&] { p.checkFast(); }, {"bad", "check done"}));
      ASSERT_TRUE(t.runUntil([&] { p.download(); }, {"download done"}));
    },
    true},
  {"Uninstall",
    [](GameLinks &t) { ASSERT_TRUE(t.runUntil([&] { project_of(t).uninstall(); }, {"bad", "uninstall done"})); },
    false},
  {"Purify",
    [](GameLinks &t) { ASSERT_TRUE(t.runUntil([&] { project_of(t).purify(nullptr, 0); }, {"bad", "purify done"})); },
    false},
  {"MaskedPurify",
    [](GameLinks &t) {
      const char *masks[] = {"*.map", "tool"};
      ASSERT_TRUE(t.runUntil([&] { project_of(t).purifyEx(masks, 2, nullptr, 0); }, {"bad", "purify done"}));
    },
    false},
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Actions, GameLinks, ::testing::ValuesIn(ACTIONS),
  [](const ::testing::TestParamInfo<LinkAction> &info) { return std::string(info.param.name); });

TEST_P(GameLinks, WhatALinkLeadsToStaysAsItWasAndTheGameGetsFilesOfItsOwn)
{
  installWithLinks();
  std::optional<TestSeeder> seeder;
  if (GetParam().installs)
  {
    seeder.emplace(game.at("game.ovp"), seed.path);
    loader->forceAddPeer("127.0.0.1", seeder->port());
    loader->waitForResolutions();
  }
  const std::map<std::string, std::string> before = filesBelow(outside.path);
  ASSERT_EQ(before.size(), 8u);
  LogCapture log;
  GetParam().run(*this);
  project.reset();
  if (HasFatalFailure())
    return;
  EXPECT_EQ(filesBelow(outside.path), before) << ::testing::PrintToString(log.lines());
  if (!GetParam().installs)
    return;
  for (const LayoutFile &file : published)
    expectOwnFile(file.path, file.content);
  expectOwnFile("data/unpacked/tool", NEW_TOOL);
  expectOwnFile("data/entry.txt", NEW_ENTRY);
  EXPECT_FALSE(ov_file_exists(game.at("maps/arena.map")));
}
