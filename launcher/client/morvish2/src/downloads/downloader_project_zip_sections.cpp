// Zip archives carried inside a project's package description as top-level
// sections, mounted into the launcher's file manager. Handlers are added on
// the main thread and read by the mount, which may run on the package
// description update's worker; `handlersLock` keeps the two apart. Whoever
// is told of a mount is told on the main thread.
#include "downloader_projects.h"

#include "file_manager.h"
#include "run_state.h"

#include <ovload/ovd_ovpFile.h>
#include <velorn/sqEventBus.h>

#include <json/json.h>
#include <ov_file.h>
#include <osApiWrappers/kvl_threadId.h>
#include <util/kvl_delayedAction.h>
#include <util/kvl_log.h>

#include <vbind/vbindObject.h>

namespace
{
// Carries an event from another thread to the main one. It owns its name and payload, since the
// handler they came from may be gone when the action runs.
class SendMountEvent final : public DelayedAction
{
public:
  SendMountEvent(std::string event_name, Json::Value event_payload) :
    name(std::move(event_name)), payload(std::move(event_payload))
  {}
  void performAction() override { sqeventbus::send_event(name.c_str(), payload); }

private:
  const std::string name;
  const Json::Value payload;
};

// A string callback names an event, which gets the result and the file list; a closure gets only
// the bool. A handler without a callback is mounted silently.
void tellHandler(DownloaderProject::ZipSectionHandler &handler, bool mounted, const FileManager::NameSet &files)
{
  SqClosureHolder *cb = handler.callback.get();
  if (!cb)
    return;
  if (sq_type(cb->value) == OT_STRING)
  {
    Json::Value payload(Json::objectValue);
    payload["mounted"] = mounted;
    // A reference into the payload, so the loop fills it in place; when nothing was mounted, the
    // event still carries an empty array.
    Json::Value &names = payload["files"] = Json::Value(Json::arrayValue);
    for (const std::string &f : files)
      names.append(f);
    if (::is_main_thread())
      sqeventbus::send_event(cb->name.c_str(), payload);
    else
      add_delayed_action(new SendMountEvent(cb->name, std::move(payload)), "zip section event");
    return;
  }
  // Posted rather than called, because this may run on the update's worker.
  ScriptCbBase::post(std::make_unique<ScriptCbCalleeBool>(cb, true, mounted));
}
} // namespace

void DownloaderProject::addZipSectionHandler(const std::string &section, const std::string &mount_name,
  const Vbind::Object &callback, bool check_signature)
{
  // Filled in before the lock is taken, so the lock covers only the insertion.
  auto handler = std::make_unique<ZipSectionHandler>();
  handler->mountName = mount_name;
  if (!callback.IsNull())
    handler->callback.assign(callback.GetVM(), callback.GetObject(), true);
  handler->checkSignature = check_signature;
  OvCritSecGuard guard(handlersLock);
  // A second handler for the same section replaces the first one, callback included.
  zipSectionHandlers[section] = std::move(handler);
}

// True means that a mount was attempted, not that it succeeded; the handlers learn the outcome one
// by one.
bool DownloaderProject::handleZipSections()
{
  {
    // The inner scope releases the lock before mountZipSections takes it again.
    OvCritSecGuard guard(handlersLock);
    if (zipSectionHandlers.empty())
      return false;
  }
  IOvmira2DownloaderProject *engine = project;
  if (!engine || !ov_file_exists(OvPath(engine->getOvpPath())))
    return false;
  mountZipSections();
  return true;
}

void DownloaderProject::mountZipSections()
{
  OvCritSecGuard guard(handlersLock);
  IOvmira2DownloaderProject *engine = project;
  // Tested again under the lock, as the handlers may have been dropped since handleZipSections
  // looked.
  if (zipSectionHandlers.empty() || !engine)
    return;
  std::map<std::string, OvBytes> sections;
  // When the description cannot be loaded, no handler is told anything.
  if (!ovd_load_ovp_sections(OvPath(engine->getOvpPath()), sections))
    return;
  FileManager *files = launcher_state().fileManager;
  for (auto &entry : zipSectionHandlers)
  {
    ZipSectionHandler &handler = *entry.second;
    // A section missing from the description still reaches tellHandler, as false with no files.
    bool mounted = false;
    FileManager::NameSet names;
    auto section = sections.find(entry.first);
    if (section != sections.end() && files)
    {
      const std::vector<char> bytes(section->second.begin(), section->second.end());
      mounted = files->mountZipBuffer(handler.mountName.c_str(), bytes, &names, handler.checkSignature);
    }
    tellHandler(handler, mounted, names);
  }
}
