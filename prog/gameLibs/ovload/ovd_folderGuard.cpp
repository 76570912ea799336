/*
 * Answers whether an action may remove, rename or write a path, using two separate methods.
 * Removal checks resolve the links of a path's folder and compare the result with the real game
 * and cache folders. Placement checks (behindLink, claim, placeOf) share one walk along the path
 * as written, which stops at the first link. None of these checks calls usable(), so an action has
 * to ask it for itself before it relies on them.
 */
#include "ovd_folderGuard.h"

#include "ovd_fileUtils.h"

#include <ov_file.h>
#include <ov_log.h>

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Folders of the system itself; a game is never installed as one of them
// or inside one of the first group.
const char *const SYSTEM_TREES[] = {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc",
  "/run", "/sbin", "/sys", "/usr"};
// Compared for equality, so /opt itself is refused while /opt/game passes.
const char *const SYSTEM_FOLDERS[] = {"/", "/home", "/media", "/mnt", "/opt", "/root", "/srv", "/tmp", "/var"};

// The path with its links resolved, without a log line; empty when it
// cannot be resolved.
OvPath real_path(const OvPath &path)
{
  char buffer[PATH_MAX];
  // realpath would resolve a relative path against the current directory, so such a path counts as
  // unresolvable.
  return path.isFull() && realpath(path.c_str(), buffer) ? OvPath(buffer) : OvPath();
}

bool is_below_or_same(const OvPath &path, const std::string &folder)
{
  const std::string &text = path.text();
  if (folder == "/")
    return true;
  // The character after the prefix must end a component: /usr matches /usr and /usr/bin, but not
  // /usrdata.
  return text.compare(0, folder.size(), folder) == 0 && (text.size() == folder.size() || text[folder.size()] == '/');
}

bool is_home_or_above(const OvPath &real)
{
  // HOME can be unset or differ from the account's own entry, so both are tried.
  std::string homes[2];
  if (const char *home = getenv("HOME"))
    homes[0] = home;
  if (const passwd *user = getpwuid(geteuid()))
    homes[1] = user->pw_dir ? user->pw_dir : "";
  for (const std::string &home : homes)
  {
    const OvPath real_home = home.empty() ? OvPath() : real_path(OvPath(home));
    // The test runs from the home folder upwards: with the home /home/u, a game in /home or
    // /home/u is caught, one in /home/u/game is not.
    if (!real_home.empty() && is_below_or_same(real_home, real.text()))
      return true;
  }
  return false;
}
} // namespace

// A cache folder that does not exist yet leaves realCache empty for the guard's whole life, and
// nothing counts as inside it.
OvdFolderGuard::OvdFolderGuard(const OvPath &game_folder, const OvPath &cache_folder, const OvPath &ovp) :
  gameFolder(game_folder), cacheFolder(cache_folder), realGame(real_path(game_folder)),
  realCache(real_path(cache_folder)), ovpPath(ovp), ovpName(ov_path_file_name(ovp.text()).text()),
  backupName(ov_path_file_name(ovd_ovp_backup_path(ovp).text()).text())
{}

bool OvdFolderGuard::usable() const
{
  bool fine = !realGame.empty() && ov_file_exists(ovpPath) && !is_home_or_above(realGame);
  for (const char *tree : SYSTEM_TREES)
    fine = fine && !is_below_or_same(realGame, tree);
  for (const char *folder : SYSTEM_FOLDERS)
    fine = fine && realGame.text() != folder;
  if (!fine)
    ov_log("Game folder %s is not a game installation, nothing is removed", gameFolder.c_str());
  return fine;
}

bool OvdFolderGuard::inside(const OvPath &real, const OvPath &folder) const
{
  // The folder itself is not inside, so it cannot be removed as one of its own entries. The empty
  // test matters because an empty prefix would match every full path.
  return !folder.empty() && real.text().size() > folder.text().size() && is_below_or_same(real, folder.text());
}

bool OvdFolderGuard::isDescriptionName(const std::string &file) const
{
  // The backup's name is compared as a prefix, so for game.ovp both game_old.ovp and
  // game_old.ovp.1 are covered.
  return file == ovpName || file == ovpName + ".resume" || file == ovpName + ".update" ||
         file.compare(0, backupName.size(), backupName) == 0;
}

bool OvdFolderGuard::belongsToDescription(const OvPath &path) const
{
  // Compares the text only, so the path must be spelled with the same game folder the guard was
  // given.
  return ov_path_parent(path.text()) == gameFolder && isDescriptionName(ov_path_file_name(path.text()).text());
}

bool OvdFolderGuard::mayChange(const OvPath &path) const
{
  const OvPath name = ov_path_file_name(path.text());
  if (name.empty())
    return false;
  // A target's folders may not exist yet: they are made below the nearest
  // one that does.
  std::string missing;
  OvPath folder = ov_path_parent(path.text());
  OvPath real_folder = real_path(folder);
  // With only /g existing, /g/a/b/f climbs from /g/a/b to /g while missing grows from /b to /a/b,
  // and the rest handed on is a/b/f.
  while (real_folder.empty() && folder.text().size() > 1)
  {
    missing = "/" + ov_path_file_name(folder.text()).text() + missing;
    folder = ov_path_parent(folder.text());
    real_folder = real_path(folder);
  }
  return mayChangeBelow(real_folder, missing.empty() ? name.text() : missing.substr(1) + "/" + name.text(), path);
}

bool OvdFolderGuard::mayChangeBelow(const OvPath &real_folder, const std::string &rest, const OvPath &path) const
{
  if (real_folder.empty() || rest.empty())
    return false;
  // The description's names are reserved directly in the game folder only; the same name in a
  // sub-folder is an ordinary file.
  if (real_folder == realGame && rest.find('/') == std::string::npos && isDescriptionName(rest))
  {
    ov_log("%s belongs to the package description and stays", path.c_str());
    return false;
  }
  // The rest is joined without being resolved, so a link is judged by where it lies and not by its
  // target.
  const OvPath real = ov_path_join(real_folder, rest);
  if (inside(real, realGame) || inside(real, realCache))
    return true;
  ov_log("%s lies outside the game folder and stays", path.c_str());
  return false;
}

// A folder that cannot be resolved gives an empty real path, and every entry asked about in it is
// then refused without a log line.
OvdFolderGuard::Folder OvdFolderGuard::folder(const OvPath &path) const { return Folder(*this, real_path(path)); }

bool OvdFolderGuard::Folder::mayChange(const std::string &name, const OvPath &path) const
{
  return guard.mayChangeBelow(real, name, path);
}

OvdFolderGuard::Way OvdFolderGuard::wayTo(const OvPath &path) const
{
  Way way;
  const std::string &text = path.text();
  size_t start = 0;
  // The game folder is tried first, so a cache folder inside it is walked from the game folder and
  // links between the two are found.
  for (const OvPath *root : {&gameFolder, &cacheFolder})
    if (root->text().size() > 1 && text.size() > root->text().size() && is_below_or_same(path, root->text()))
    {
      start = root->text().size();
      way.folder = *root;
      break;
    }
  if (start == 0)
    return way;
  // For the root /g and the path /g/a/f this looks at /g/a, then at /g/a/f. The last component
  // returns in every case, so the search never goes on from npos.
  for (size_t end = text.find('/', start + 1);; end = text.find('/', end + 1))
  {
    const bool last = end == std::string::npos;
    const std::string at = text.substr(0, end);
    if (!last && ownFolders.count(at))
    {
      way.folder = OvPath(at);
      continue;
    }
    struct stat st;
    // Nothing below a missing folder or a file exists.
    if (lstat(at.c_str(), &st) != 0)
      return way;
    if (S_ISLNK(st.st_mode))
    {
      way.link = OvPath(at);
      return way;
    }
    // The path itself is not taken as the way's folder, even when it is an existing directory.
    if (last || !S_ISDIR(st.st_mode))
      return way;
    ownFolders.insert(at);
    way.folder = OvPath(at);
  }
}

bool OvdFolderGuard::behindLink(const OvPath &path) const { return !wayTo(path).link.empty(); }

bool OvdFolderGuard::claim(const OvPath &path) const
{
  const Way way = wayTo(path);
  if (way.link.empty())
    return true;
  // A link that has vanished in the meantime is as good as removed, so ENOENT is no failure.
  if (unlink(way.link.c_str()) != 0 && errno != ENOENT)
  {
    ov_log("Couldn't remove link %s, error %d", way.link.c_str(), errno);
    return false;
  }
  ov_log("Removed link %s to put the game's own files in its place; what it leads to stays", way.link.c_str());
  return true;
}

OvPath OvdFolderGuard::placeOf(const OvPath &path) const { return wayTo(path).folder; }
