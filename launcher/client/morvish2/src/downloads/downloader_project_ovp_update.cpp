// The package-description update as a long operation of a project: it stops
// what ran before like the others, then hands the work to a worker of the
// project's own. Main thread.
#include "downloader_projects.h"
#include "ovp_update_worker.h"

#include <util/kvl_log.h>

#include <vbind/vbindObject.h>

namespace
{
void hold(SqMainHolder &holder, const Vbind::Object &value)
{
  if (value.GetType() == OT_CLOSURE || value.GetType() == OT_NATIVECLOSURE)
    holder.assign(value.GetVM(), value.GetObject(), true);
  else
    holder.reset();
}
} // namespace

void DownloaderProject::updateOvp(const OvPath &ovp_path, const std::string &project_name, const std::string &tag,
  const Vbind::Object &progress, const Vbind::Object &done, const Vbind::Object &error, const Vbind::Object &state)
{
  if (!beginOperation(true))
    return;
  hold(closures.onProgress, progress);
  hold(closures.onDone, done);
  hold(closures.onError, error);
  hold(closures.onState, state);
  operation = OPERATION_UPDATE_OVP;
  DownloadOvp *update = new DownloadOvp(this, ovp_path, project_name, tag, progress, done, error, state);
  // The list deletes a worker it cannot start any more.
  worker = workers.add(update) ? update : nullptr;
  if (!worker)
    logdbg("The .ovp update of %s was not started", name.c_str());
}
