// Which programs run from the targets' folders, and starting a target's
// launcher (in the background after a check, or by the user) or its
// self-updater.
#include "updater_agent.h"

#include "agent_locale.h"
#include "agent_modal.h"
#include "command_line_split.h"
#include "process_scan.h"

#include <ov_file.h>
#include <util/kvl_log.h>
#include <util/kvl_messageBox.h>

#include <unistd.h>


// Returns true when nothing runs, and also when the process list can't be read, so a failed scan
// never holds anything up. A null folder means the whole table. The processes are listed before
// targetLock is taken, which keeps that work out of the lock.
bool UpdaterAgent::findProcessesInFolder(const OvPath *folder, std::set<std::string> *images)
{
  const std::string own = image_form(services.program.text());
  std::vector<RunningImage> processes;
  if (!list_user_processes(services.procRoot.c_str(), geteuid(), processes))
    return true;
  std::lock_guard<std::recursive_mutex> guard(targetLock);
  std::vector<TargetEntry *> entries;
  std::vector<ScanTarget> scan;
  for (TargetEntry &e : targetTable)
    if (!folder || e.first == *folder)
    {
      // entries and scan grow in step, so index i means the same target in both. The pointers
      // reach into targetTable and hold only while the lock is held.
      entries.push_back(&e);
      // The closing slash makes the folder a whole path component: "/games/war/" does not begin
      // "/games/warfare/run", while "/games/war" would.
      scan.push_back({image_form(e.second.execute.text()), image_form(e.first.text()) + "/"});
    }
  const size_t running = match_running_programs(processes, scan, own, [&](const RunningImage &p, size_t i) {
    logdbg("%s is running in %s [%u %s]", ov_path_file_name(p.image).c_str(), entries[i]->first.c_str(), p.pid,
      p.image.c_str());
    if (images)
      images->insert(p.image);
  });
  // A target whose launcher runs counts as checked: the launcher updates its game.
  for (size_t i = 0; i < scan.size(); i++)
    if (scan[i].launcherRuns)
      entries[i]->second.checked = true;
  return running == 0;
}

// A background run adds bgParameter after the usual parameters: "-a" and "-background" become "-a
// -background". A manual run leaves it out. The joined text is split into separate arguments only
// at the start call.
bool UpdaterAgent::runTargetLauncher(const AgentTarget &target, bool manual)
{
  std::string params = target.params;
  if (!manual && !target.bgParameter.empty())
    params.append(" ").append(target.bgParameter);
  logdbg("Running %s %s", target.execute.c_str(), params.c_str());
  const OvPath folder = ov_path_parent(target.execute.text());
  if (services.starter->start(target.execute, split_command_line(params), folder))
  {
    metrics.sendTargetMetric(target, "run.success");
    return true;
  }
  logdbg("Couldn't run %s", target.execute.c_str());
  metrics.sendTargetMetric(target, "run.error");
  return false;
}

// True means nothing went wrong, not that an update started: a target without a self-updater
// beside its launcher also gives true.
bool UpdaterAgent::runLauncherUpdate(const AgentTarget &target, const std::string &local_version)
{
  const OvPath updater = selfUpdaterPath(target);
  if (!ov_file_exists(updater))
    return true;
  // Each value is one argument: a launcher id or a version with blanks in
  // it cannot add options of its own.
  const std::vector<std::string> args = {"-background", "-no_gui_app", "-appid", target.launcher + "Zip", "-localversion",
    local_version};
  // The joined text serves the log only; the starter receives the separate arguments.
  logdbg("Running %s %s", updater.c_str(), joined_arguments(args).c_str());
  if (services.starter->start(updater, args, ov_path_parent(target.execute.text())))
  {
    metrics.sendTargetMetric(target, "run.success_launcher");
    return true;
  }
  logdbg("Couldn't run %s", updater.c_str());
  metrics.sendTargetMetric(target, "run.error_launcher");
  return false;
}

// Asks first if other programs of the target's folder are running, then starts the launcher as a
// manual run and reports a lost or failing launcher in a box. Without an owner window the boxes
// are made topmost and brought to the foreground.
void UpdaterAgent::confirmRunWhileRunning(const OvPath &folder, const AgentTarget &target, bool owned)
{
  const std::string caption = agentDisplayName();
  const int flags = GUI_MB_ICON_WARNING | (owned ? 0 : GUI_MB_TOPMOST | GUI_MB_FOREGROUND);
  std::set<std::string> images;
  // False here means something is running, and images then holds the distinct image paths: two
  // processes of one program give one line.
  if (!findProcessesInFolder(&folder, &images))
  {
    const std::string own_launcher = image_form(target.execute.text());
    std::string text = localizedText("mb/running") + "\n\n";
    int listed = 0;
    // The launcher itself is not listed. When it alone is running, listed stays 0 and the start
    // goes on without a question.
    for (const std::string &image : images)
      if (image != own_launcher)
      {
        text += ov_path_file_name(image).text() + "\n";
        listed++;
      }
    text.append("\n").append(localizedText("mb/running_warn")).append("\n").append(localizedText("mb/running_ask"));
    // Any answer but the first button, closing the box included, gives up the start.
    if (listed > 0 && ask_agent_box(text, caption, GUI_MB_OK_CANCEL | flags) != GUI_MB_BUTTON_1)
      return;
  }
  // Looked at after the question, since the box may have stood open for long and the launcher may
  // have gone meanwhile.
  if (!ov_file_exists(target.execute))
  {
    ask_agent_box(localizedTextWithPath("mb/launcher_lost", "path", target.execute.text()), caption, GUI_MB_OK | flags);
    return;
  }
  if (!runTargetLauncher(target, true))
    ask_agent_box(localizedTextWithPath("mb/launcher_error", "path", target.execute.text()), caption, GUI_MB_OK | flags);
}
