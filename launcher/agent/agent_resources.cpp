/*
 * Serves the resources built into the program in two ways: as bytes copied into a caller's buffer,
 * or as a picture file on disk for callers that need a path. Both look the name up in the built-in
 * table by a linear search. The file route remembers each written path under a mutex, and the
 * final removal uses that record to decide whether there is a folder to delete.
 */
#include "agent_resources.h"

#include <ov_file.h>
#include <util/kvl_log.h>

#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>

const AgentResource *find_agent_resource(const char *name)
{
  for (int i = 0; i < agent_resource_count; i++)
    if (strcmp(agent_resources[i].name, name) == 0)
      return &agent_resources[i];
  return nullptr;
}

bool loadRcDataResource(const char *name, OvBytes &bytes)
{
  const AgentResource *r = find_agent_resource(name);
  if (!r)
  {
    logdbg("Couldn't load resource %s", name);
    return false;
  }
  bytes.assign(r->data, r->data + r->size);
  return true;
}

namespace
{
// Private to this user: the runtime folder when there is one, else a
// temporary folder of this process.
OvPath resource_folder()
{
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    return OvPath(std::string(runtime) + "/brannoc/jnagent-" + std::to_string(getpid()));
  // The process id ends both forms of the name, so removing this process's whole folder leaves the
  // files of another running agent alone.
  return OvPath(ov_temp_folder().text() + "/jnagent-" + std::to_string(getuid()) + "-" + std::to_string(getpid()));
}
} // namespace

namespace
{
struct WrittenResources
{
  std::mutex lock;
  std::map<std::string, std::string> files;
};
WrittenResources &written_resources()
{
  static WrittenResources w;
  return w;
}
} // namespace

std::string agent_resource_file(const char *name)
{
  WrittenResources &w = written_resources();
  std::lock_guard<std::mutex> guard(w.lock);
  std::map<std::string, std::string> &written = w.files;
  auto it = written.find(name);
  if (it != written.end())
    return it->second;
  const AgentResource *r = find_agent_resource(name);
  if (!r)
    return std::string();
  const OvPath folder = resource_folder();
  const OvPath file(folder, std::string(name) + ".png");
  // A failure is not recorded, so the next call for the same name tries the write again.
  if ((!ov_folder_exists(folder) && !ov_create_folders(folder)) || !ov_write_file(file, std::string((const char *)r->data, r->size)))
    return std::string();
  return written[name] = file.text();
}

void remove_agent_resource_files()
{
  WrittenResources &w = written_resources();
  std::lock_guard<std::mutex> guard(w.lock);
  // The folder is worked out anew, not remembered: XDG_RUNTIME_DIR must still be what it was when
  // the files were written.
  if (!w.files.empty())
    ov_delete_tree(resource_folder(), false);
  w.files.clear();
}
