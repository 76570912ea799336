// The file-changing actions over a fuzzed description and a generated game
// folder: purify, masked purify, comparison and uninstall run one after the
// other; none may remove or rename anything outside the game folder (a
// folder of the game that leads outside, and archive entries naming the
// description or paths above the game folder, are planted), nor the
// description and its companions, and the purifications keep every listed
// file. The first byte picks the actions (bits 0-3, none: all), whether
// a folder leads outside (bit 4) and the update's planning before them
// (bit 5, or no action bit), the second seeds the tree; the rest is the
// description, also used as the previous one.
#pragma once

#include "ovd_compare.h"
#include "ovd_loader.h"
#include "ovd_testLoader.h"
#include "ovd_purify.h"
#include "ovd_quietCallback.h"
#include "ovd_uninstall.h"
#include "ovd_update.h"

#include <ov_file.h>
#include <ov_log.h>

#include <map>
#include <random>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace fuzz_actions_detail
{
inline std::map<std::string, ino_t> inodes(const OvPath &folder)
{
  std::map<std::string, ino_t> out;
  for (const OvPath &file : ov_find_files(folder, "*.*", true))
  {
    struct stat st = {};
    if (lstat(file.c_str(), &st) == 0)
      out[file.text()] = st.st_ino;
  }
  return out;
}

inline void write_zip(const OvPath &path, const std::vector<std::string> &names)
{
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z)
    return;
  for (const std::string &name : names)
    zip_file_add(z, name.c_str(), zip_source_buffer(z, "entry", 5, 0), ZIP_FL_OVERWRITE);
  zip_close(z);
}

inline std::string temp_folder(const char *name)
{
  std::string pattern = ov_temp_folder().text() + "/" + name + "_XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}
} // namespace fuzz_actions_detail

inline void fuzz_actions(const uint8_t *data, size_t size)
{
  using namespace fuzz_actions_detail;
  if (size < 3)
    return;
  OvLogSink previous = ov_log_set_sink(nullptr);
  const OvBytes description(data + 2, data + size);
  OvdOvpData record;
  if (!ovd_parse_ovp(description, record, 0))
  {
    ov_log_set_sink(previous);
    return;
  }
  static OvdLoader *loader = [] {
    OvdLoader *made = ovd_test_loader<OvdLoader>();
    made->setAllowUnsignedOvp(true);
    return made;
  }();
  const OvPath game(temp_folder("ovfuzz_game")), outside(temp_folder("ovfuzz_outside"));
  if (game.empty() || outside.empty())
    abort();
  std::minstd_rand random(data[1] + 1);
  const std::string ovp_text(description.begin(), description.end());
  ov_write_file(ov_path_join(game, "game.ovp"), ovp_text);
  ov_write_file(ov_path_join(game, "game_old.ovp"), ovp_text);
  for (const char *companion : {"game.ovp.resume", "game.ovp.update"})
    ov_write_file(ov_path_join(game, companion), "kept");
  ov_write_file(ov_path_join(outside, "sentinel"), "outside");
  bool linked = false;
  for (const OvdOvpData::FileEntry &entry : record.files)
  {
    const OvPath path = ov_path_join(game, entry.path.text());
    const std::vector<OvPath> chain = entry.path.folderChain();
    if ((data[0] & 16) && !linked && chain.size() > 1)
    {
      // Its first folder leads outside, where the file also lies.
      linked = true;
      symlink(outside.c_str(), ov_path_join(game, chain[0].text()).c_str());
      ov_create_folders(ov_path_parent(ov_path_join(outside, entry.path.withoutFirstComponent().text()).text()));
    }
    if (random() % 4 == 0)
      continue;
    ov_create_folders(ov_path_parent(path.text()));
    if (entry.hasKind)
      write_zip(path, {"game.ovp", "game.ovp.resume", "../escape.txt", "unpacked/" + std::to_string(random() % 9)});
    else
      ov_write_file(path, std::string(random() % 64, 'x'));
    ov_set_file_time(path, random() % 2 ? entry.mtime : int64_t(random()));
  }
  for (int i = int(random() % 6); i > 0; --i)
  {
    const OvPath folder = record.files.empty() || random() % 2
                            ? game
                            : ov_path_parent(ov_path_join(game, record.files[random() % record.files.size()].path.text()).text());
    ov_create_folders(folder);
    ov_write_file(ov_path_join(folder, "stray" + std::to_string(i) + ".tmp"), "stray");
  }
  const std::map<std::string, ino_t> outside_before = inodes(outside);
  OvdQuietCallback callback;
  {
    OvdProject project(loader, "game", game, &callback);
    const unsigned chosen = data[0] & 15 ? data[0] & 15 : 15;
    auto check = [&](bool purify, const std::map<std::string, ino_t> &before) {
      if (inodes(outside) != outside_before)
        abort();
      for (const char *companion : {"game.ovp", "game_old.ovp", "game.ovp.resume", "game.ovp.update"})
        if (!ov_file_exists(ov_path_join(game, companion)))
          abort();
      const std::map<std::string, ino_t> after = inodes(game);
      if (purify)
        for (const OvdOvpData::FileEntry &entry : record.files)
        {
          const std::string path = ov_path_join(game, entry.path.text()).text();
          const auto found = before.find(path);
          if (found != before.end() && (!after.count(path) || after.at(path) != found->second))
            abort();
        }
    };
    if (data[0] & 32 || !(data[0] & 15))
    {
      const std::map<std::string, ino_t> before = inodes(game);
      OvdProject::Update update(&project, false);
      OvdBitSet changed;
      OvdOvpData old;
      if (update.prepare() && update.selectChangedFiles(changed, &old))
        update.prepareFastUpdate(changed, old);
      check(false, before);
    }
    std::vector<std::unique_ptr<OvdProject::Action>> actions;
    if (chosen & 1)
      actions.push_back(std::make_unique<OvdProject::Purify>(&project, std::set<std::string>{}));
    if (chosen & 2)
      actions.push_back(std::make_unique<OvdProject::Purify>(&project, std::set<std::string>{"*", "*.*"},
        std::set<std::string>{}));
    if (chosen & 4)
      actions.push_back(std::make_unique<OvdProject::OvpCompare>(&project));
    if (chosen & 8)
      actions.push_back(std::make_unique<OvdProject::Uninstall>(&project));
    for (size_t i = 0; i < actions.size(); ++i)
    {
      const std::map<std::string, ino_t> before = inodes(game);
      if (actions[i]->prepare())
        actions[i]->run();
      check(actions[i]->name == "Purify" || actions[i]->name == "PurifyEx", before);
    }
  }
  ov_delete_tree(game, false);
  ov_delete_tree(outside, false);
  ov_log_set_sink(previous);
}
