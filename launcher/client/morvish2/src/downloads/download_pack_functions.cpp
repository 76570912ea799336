/*
 * Gives scripts the per-project functions for content packs, file listings and cleanup masks. Each
 * native reads its arguments first, then finds the project through project_of and passes the call
 * on. The listing is the one large piece: it walks the project's file list once, collects pack
 * membership on the way and builds three script tables from it. Text taken from the script's stack
 * is used before the value holding it is popped.
 */
#include "download_pack_functions.h"

#include "download_module_args.h"
#include "downloader_projects.h"

#include <ovload/ovd_interfaces.h>

#include <korvelModuleArgs.h>
#include <ov_file.h>
#include <ov_path.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// The member of the "size" table that totals the files of no pack.
const char *const NO_PACK = "-";

// What one pack has gathered during the walk: the indexes of its files, in rising order, and their
// total size.
struct PackFiles
{
  std::vector<SQInteger> indexes;
  int64_t size = 0;
};

void pushFileTable(HSQUIRRELVM v, const IOvmira2OvpFile &file)
{
  sq_newtable(v);
  bindvelorn::set_string_slot(v, "path", file.getPath());
  bindvelorn::set_string_slot(v, "hash", file.getHash());
  bindvelorn::set_int_slot(v, "size", SQInteger(file.getLength()));
  bindvelorn::set_int_slot(v, "status", file.getState());
  // A parent of -1 means there is none, and the script then finds no zip_idx slot at all.
  if (file.getParent() != -1)
    bindvelorn::set_int_slot(v, "zip_idx", file.getParent());
}

// {files = [one table per file], packs = {name = [file indexes]}, size =
// {name = total, "-" = total of the files of no pack when there are such}}.
void pushOvpFiles(HSQUIRRELVM v, IOvmira2Ovp &ovp)
{
  std::map<std::string, PackFiles> packs;
  PackFiles loose;
  const uint32_t count = ovp.getFileCount();
  sq_newtable(v);
  sq_pushstring(v, "files", -1);
  // The array is made at full length and filled by index. A file the engine doesn't give leaves
  // null in its place, so that positions still match the indexes listed under "packs".
  sq_newarray(v, SQInteger(count));
  for (uint32_t i = 0; i < count; i++)
  {
    const IOvmira2OvpFile *file = ovp.getFile(i);
    if (!file)
      continue;
    sq_pushinteger(v, SQInteger(i));
    pushFileTable(v, *file);
    sq_set(v, -3);
    IOvmira2Strings *names = file->getPacks();
    // Null names mark a file of no pack; it counts only towards the loose total.
    if (!names)
    {
      loose.indexes.push_back(SQInteger(i));
      loose.size += file->getSize();
      continue;
    }
    for (uint32_t k = 0; k < names->count(); k++)
    {
      // A file in several packs counts fully in each. One of 100 bytes in two packs adds 100 to
      // both, so the totals may add up to more than the files take.
      PackFiles &pack = packs[names->at(k)];
      pack.indexes.push_back(SQInteger(i));
      pack.size += file->getSize();
    }
    names->release();
  }
  // The key "files" and the filled array lie above the outer table, which is therefore at -3; the
  // call takes both off the stack. The two sections below end the same way.
  sq_newslot(v, -3, SQFalse);

  sq_pushstring(v, "packs", -1);
  sq_newtable(v);
  for (const auto &[name, pack] : packs)
  {
    sq_pushstring(v, name.c_str(), SQInteger(name.size()));
    sq_newarray(v, 0);
    for (SQInteger index : pack.indexes)
    {
      sq_pushinteger(v, index);
      sq_arrayappend(v, -2);
    }
    sq_newslot(v, -3, SQFalse);
  }
  sq_newslot(v, -3, SQFalse);

  sq_pushstring(v, "size", -1);
  sq_newtable(v);
  for (const auto &[name, pack] : packs)
  {
    sq_pushstring(v, name.c_str(), SQInteger(name.size()));
    sq_pushinteger(v, SQInteger(pack.size));
    sq_newslot(v, -3, SQFalse);
  }
  // Tests the indexes and not the size, so loose files that are all empty still get a "-" member
  // of 0.
  if (!loose.indexes.empty())
    bindvelorn::set_int_slot(v, NO_PACK, SQInteger(loose.size));
  sq_newslot(v, -3, SQFalse);
}

SQInteger getOvpFiles(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  // The file list is released after the tables are built, since they are filled from its files.
  // Without a list the script gets null.
  IOvmira2Ovp *ovp = project_of(args).getOvp();
  if (!ovp)
    return 0;
  pushOvpFiles(v, *ovp);
  ovp->release();
  return 1;
}

SQInteger enableContentPack(HSQUIRRELVM v)
{
  ProjectArgs args;
  const char *pack = "";
  if (!get_project_args(v, args) || !bindvelorn::get_string_arg(v, 4, &pack))
    return SQ_ERROR;
  // An empty folder, project or pack name ends the call quietly, before project_of could make a
  // record for it.
  if (!args.empty() && *pack)
    project_of(args).enableContentPack(pack);
  return 0;
}

// The packs the launcher was given with it: the folder "content" beside its program.
SQInteger enableContentPacks(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  if (!args.empty())
    project_of(args).enableContentPacks(ov_path_join(ov_path_parent(ov_exe_path().text()), "content").c_str());
  return 0;
}

SQInteger setPackPriority(HSQUIRRELVM v)
{
  ProjectArgs args;
  const char *pack = "";
  int32_t priority = 0;
  if (!get_project_args(v, args) || !bindvelorn::get_string_arg(v, 4, &pack) || !get_int32_arg(v, 5, &priority))
    return SQ_ERROR;
  if (!args.empty() && *pack)
    project_of(args).setPackPriority(pack, priority);
  return 0;
}

SQInteger getPackFilesSize(HSQUIRRELVM v)
{
  ProjectArgs args;
  const char *pack = "";
  if (!get_project_args(v, args) || !bindvelorn::get_string_arg(v, 4, &pack))
    return SQ_ERROR;
  // Empty names give 0 without asking the project.
  const int64_t size = args.empty() || !*pack ? 0 : int64_t(project_of(args).getPackFilesSize(pack));
  sq_pushinteger(v, SQInteger(size));
  return 1;
}

// The names once each, in byte order; elements of any kind count by their text.
std::set<std::string> packNames(HSQUIRRELVM v, SQInteger idx)
{
  // The index has to be absolute, because the loop pushes keys and elements above it.
  std::set<std::string> names;
  const SQInteger count = sq_getsize(v, idx);
  for (SQInteger i = 0; i < count; i++)
  {
    sq_pushinteger(v, i);
    sq_get(v, idx);
    if (SQ_SUCCEEDED(sq_tostring(v, -1)))
    {
      const char *name = "";
      SQInteger length = 0;
      sq_getstringandsize(v, -1, &name, &length);
      // The text is taken with its length and copied into the set, so it outlives the pops. Empty
      // names are left out.
      if (length > 0)
        names.emplace(name, size_t(length));
      sq_poptop(v);
    }
    sq_poptop(v);
  }
  return names;
}

SQInteger getPacksFilesSize(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  int64_t size = 0;
  // Anything but an array gives 0. As the names form a set, a pack listed twice in the array is
  // asked for once.
  if (!args.empty() && sq_gettype(v, 4) == OT_ARRAY)
    size = int64_t(project_of(args).getPacksFilesSize(packNames(v, 4)));
  sq_pushinteger(v, SQInteger(size));
  return 1;
}

// One mask, or each string of an array (other elements are passed over).
template <void (DownloaderProject::*ADD)(const char *)>
SQInteger addMasks(HSQUIRRELVM v)
{
  ProjectArgs args;
  if (!get_project_args(v, args))
    return SQ_ERROR;
  if (args.empty())
    return 0;
  // The kind is checked before project_of, so an unusable value creates no project record.
  const SQObjectType type = sq_gettype(v, 4);
  if (type != OT_STRING && type != OT_ARRAY)
    return 0;
  DownloaderProject &project = project_of(args);
  const char *mask = "";
  if (type == OT_STRING)
  {
    sq_getstring(v, 4, &mask);
    (project.*ADD)(mask);
    return 0;
  }
  const SQInteger count = sq_getsize(v, 4);
  for (SQInteger i = 0; i < count; i++)
  {
    sq_pushinteger(v, i);
    sq_get(v, 4);
    if (sq_gettype(v, -1) == OT_STRING)
    {
      sq_getstring(v, -1, &mask);
      (project.*ADD)(mask);
    }
    sq_poptop(v);
  }
  return 0;
}

// The numbers include this: setPackPriority has 5 for this, folder, project, pack and priority.
// The two mask functions are one template with different project methods.
const bindvelorn::PlainNative DOWNLOAD_PACK_FUNCTIONS[] = {
  {"enableContentPack", enableContentPack, 4},
  {"enableContentPacks", enableContentPacks, 3},
  {"setPackPriority", setPackPriority, 5},
  {"getPackFilesSize", getPackFilesSize, 4},
  {"getPacksFilesSize", getPacksFilesSize, 4},
  {"getOvpFiles", getOvpFiles, 3},
  {"addCleanupMask", addMasks<&DownloaderProject::addCleanupMask>, 4},
  {"addCleanupIgnoreMask", addMasks<&DownloaderProject::addCleanupIgnoreMask>, 4},
};
} // namespace

void add_download_pack_functions(HSQUIRRELVM v)
{
  bindvelorn::add_plain_natives(v, DOWNLOAD_PACK_FUNCTIONS, int(std::size(DOWNLOAD_PACK_FUNCTIONS)));
}
