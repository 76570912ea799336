/*
 * Lists the launcher folder once, matches the listing against the patterns, and moves matching
 * files away before it turns to matching folders. A folder is emptied by moving its files, after
 * which its subfolders are removed from the deepest up. A failure is carried in a flag and does
 * not end the pass, so one stuck file does not keep the others in place.
 */
#include "obsolete_files.h"

#include "bootrel_settings.h"

#include <deployJournal.h>
#include <relativePath.h>

#include <ov_file.h>
#include <ov_text.h>
#include <ovload/ovd_obsolete.h>
#include <util/kvl_log.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bootrel
{
namespace
{
struct FolderListing
{
  std::set<std::string> files;   // links among them, never followed
  std::set<std::string> folders; // a folder before the folders inside it
};

// A folder that cannot be opened adds nothing and reports nothing. `at_top` is true only for the
// root, so the protected names are protected there and not in subfolders.
void listFolder(const OvPath &root, const std::string &relative, bool at_top, FolderListing &out)
{
  DIR *d = opendir(relative.empty() ? root.c_str() : OvPath(root, relative).c_str());
  if (!d)
    return;
  while (dirent *e = readdir(d))
  {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || (at_top && never_removed_names().count(name)))
      continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    // With lstat a link to a folder is listed as a file, so the walk never leaves the root through
    // it.
    struct stat st;
    if (lstat(OvPath(root, rel).c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode))
    {
      out.folders.insert(rel);
      listFolder(root, rel, false, out);
    }
    else
      out.files.insert(rel);
  }
  closedir(d);
}

std::string baseName(const std::string &relative)
{
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

bool matchesAny(const std::vector<RemovePattern> &patterns, const std::string &relative)
{
  for (const RemovePattern &p : patterns)
    if (remove_pattern_matches(p, relative))
      return true;
  return false;
}

bool removeFolder(const OvPath &folder, const std::string &relative)
{
  FolderListing inside;
  listFolder(folder, relative, false, inside);
  bool ok = true;
  // The move stands before `&& ok` so that it still runs after an earlier failure.
  for (const std::string &file : inside.files)
    ok = ovd_move_to_obsolete(OvPath(folder, file), folder) && ok;
  // "a" sorts before "a/b", so the reverse order reaches inner folders first; rmdir takes only
  // empty ones.
  for (auto sub = inside.folders.rbegin(); sub != inside.folders.rend(); ++sub)
    rmdir(OvPath(folder, *sub).c_str());
  const OvPath path(folder, relative);
  if (rmdir(path.c_str()) == 0)
  {
    logdbg("Removed obsolete folder %s", path.c_str());
    return ok;
  }
  logdbg("Couldn't remove obsolete folder %s", path.c_str());
  return false;
}
} // namespace

const std::set<std::string> &never_removed_names()
{
  static const std::set<std::string> names = {DEPLOY_UPDATE_FOLDER, ".obsolete", LOG_FOLDER_NAME, ".launcher_log",
    DEPLOY_MANIFEST, DEPLOY_DELETE_LIST};
  return names;
}

bool read_remove_pattern(const std::string &value, RemovePattern &out)
{
  std::string text = ov_trim(value);
  if (text.empty())
    return false;
  RemovePattern p;
  if ((text[0] == '/' || text[0] == '\\') && text.size() > 1)
  {
    p.anchored = true;
    text = text.substr(1);
  }
  const RelativePathError bad = clean_relative_path(text, p.pattern);
  if (bad != RelativePathError::None)
  {
    logdbg("Skipped %s: it is %s", value.c_str(), relative_path_error_text(bad));
    return false;
  }
  out = p;
  return true;
}

bool remove_pattern_matches(const RemovePattern &p, const std::string &relative)
{
  // "a?.tmp" does not match the whole of "sub/a1.tmp" but does match its bare name "a1.tmp";
  // anchored as "/a?.tmp" it would match neither.
  return ov_wildcard_match(p.pattern, relative) || (!p.anchored && ov_wildcard_match(p.pattern, baseName(relative)));
}

bool remove_obsolete_files(const OvPath &folder, const std::vector<RemovePattern> &patterns)
{
  if (patterns.empty())
    return true;
  FolderListing listing;
  listFolder(folder, std::string(), true, listing);
  bool ok = true;
  for (const std::string &file : listing.files)
    if (matchesAny(patterns, file))
      ok = ovd_move_to_obsolete(OvPath(folder, file), folder) && ok;
  for (const std::string &sub : listing.folders)
  {
    struct stat st;
    // The listing is older than the removals: when "a" and "a/b" both match, "a/b" is already gone
    // with "a", and the fresh lstat skips it.
    if (matchesAny(patterns, sub) && lstat(OvPath(folder, sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      ok = removeFolder(folder, sub) && ok;
  }
  return ok;
}
} // namespace bootrel
