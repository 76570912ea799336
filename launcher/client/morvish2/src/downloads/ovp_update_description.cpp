// Readers of a downloaded package description's value tree for the update:
// they keep nothing and touch no file except the cache folders they make.
#include "ovp_update_description.h"

#include <ov_file.h>
#include <ov_log.h>

namespace
{
// Looks for the folder before making it, so that one left by an earlier update is a success and
// not a failed creation.
bool folder_ready(const OvPath &folder)
{
  if (ov_folder_exists(folder) || ov_create_folders(folder))
    return true;
  ov_log("Couldn't create folder %s", folder.c_str());
  return false;
}
} // namespace

// A missing or empty version gives the same empty result as a missing name, so the caller has one
// test for a malformed description.
std::string ovp_description_project(const OvParserVal &root)
{
  const OvParserVal &ovp = root.getMember("ovp");
  const OvParserVal &name = ovp.getMember("project"), &version = ovp.getMember("version");
  if (!name.isString() || !version.isString() || version.getBytes().empty())
    return std::string();
  return name.getStr();
}

bool res_patch_present(const OvParserVal &respatch)
{
  if (respatch.isList())
    return !respatch.getList().empty();
  return respatch.isString() && !respatch.getBytes().empty();
}

// Fills at most one half of the result: a list goes to `records`, a string to `single`. A list
// whose elements are all dropped leaves both empty, and then there is nothing to patch.
ResPatch read_res_patch(const OvParserVal &respatch)
{
  ResPatch out;
  if (!respatch.isList())
  {
    if (respatch.isString())
      out.single.assign(respatch.getBytes().begin(), respatch.getBytes().end());
    return out;
  }
  for (const OvParserVal &element : respatch.getList())
  {
    const OvParserVal &patch = element.getMember("patch"), &folders = element.getMember("folders");
    if (!patch.isString() || patch.getBytes().empty() || !folders.isList() || folders.getList().empty())
      continue;
    ResPatchRecord record;
    for (const OvParserVal &folder : folders.getList())
    {
      const std::string name = folder.getStr();
      if (!name.empty())
        record.folders.insert(OvPath(name));
    }
    // Folders such as ["", ""] pass the test above, since the list is not empty, but leave no name
    // here; the record would have no target.
    if (record.folders.empty())
      continue;
    record.patch.assign(patch.getBytes().begin(), patch.getBytes().end());
    out.records.push_back(std::move(record));
  }
  return out;
}

void create_ovp_cache_folders(const OvPath &cache, const OvParserVal &root)
{
  if (!folder_ready(cache))
    return;
  std::set<OvPath> made;
  for (const OvParserVal &file : root.getMember("info").getMember("files").getList())
  {
    if (file.getMember("attr").getStr().find('p') != std::string::npos)
      continue;
    const OvParserVal::Array &components = file.getMember("path").getList();
    OvPath folder = cache;
    // The last component is the file's own name: a, b, c.dat gives cache/a/b. Writing the bound as
    // i + 1 also keeps an empty list from wrapping below zero, as size() - 1 would.
    for (size_t i = 0; i + 1 < components.size(); i++)
      folder = ov_path_join(folder, components[i].getStr());
    // Many files share a folder; the insertion fails for one already handled, which saves another
    // look at the disk.
    if (!made.insert(folder).second)
      continue;
    if (!folder_ready(folder))
      return;
  }
}
