/*
 * Holds the Options window's state and turns the user's actions into changes of the settings and
 * messages to the agent. open() copies the target table, derives the rows and choices from it and
 * the settings, and hands itself to the view, which reads controls() and calls back. Choices
 * change just the object's own indexes and flag until applyOptions() carries them into the
 * settings. The copied table and the rows built from it must change together, followed by
 * rowsChanged() while the window is open.
 */
#include "options_window.h"

#include "agent_autorun.h"
#include "agent_config.h"
#include "agent_languages.h"
#include "agent_locale.h"
#include "agent_messages.h"
#include "agent_modal.h"
#include "agent_resources.h"
#include "agent_settings.h"
#include "last_check_time.h"
#include "path_ellipsis.h"

#include <util/kvl_messageBox.h>

// A folder link's run asks its questions in boxes this window owns.
constexpr uintptr_t OPTIONS_OWNS_BOXES = 1;

OptionsWindow::OptionsWindow(AgentSettings &s, const OvPath &p, IOptionsView *v) : settings(s), program(p), view(v) {}

void OptionsWindow::buildChoices()
{
  languages.clear();
  // Index 0 stays chosen when the settings name a language that isn't in the table.
  languageIndex = 0;
  for (int i = 0; i < AGENT_LANGUAGE_COUNT; i++)
  {
    languages.push_back(agentLanguages[i].nativeName);
    if (settings.language == agentLanguages[i].name)
      languageIndex = i;
  }
  intervals.clear();
  intervalIndex = 0;
  const std::string current = checkIntervalToString(settings.checkInterval);
  for (int i = 0; i < CHECK_INTERVAL_CHOICE_COUNT; i++)
  {
    intervals.push_back(localizedText(checkIntervalChoices[i].key));
    if (current == checkIntervalChoices[i].id)
      intervalIndex = i;
  }
  autorun = !settings.autorunOff;
}

void OptionsWindow::buildRows()
{
  rowList.clear();
  for (const TargetEntry &e : targets)
  {
    OptionsRow row{e.first, e.second.icon, std::string()};
    // 0 means no check has finished; the empty text makes controls() leave the line out.
    if (e.second.lastCheck != 0)
      row.lastCheck = localizedText("settings/last_check") + " " + formatLastCheckTime(e.second.lastCheck, settings.language);
    rowList.push_back(std::move(row));
  }
}

void OptionsWindow::open(const TargetEntries &table)
{
  targets = table;
  buildRows();
  // An open window keeps the choices the user hasn't applied yet; buildChoices would reset them.
  if (openNow)
  {
    if (view)
    {
      view->rowsChanged();
      view->present();
    }
    return;
  }
  buildChoices();
  openNow = true;
  if (view)
    view->open(*this);
}

void OptionsWindow::close()
{
  if (!openNow)
    return;
  // Cleared before the view is told, so a close() coming back from it would return at once.
  openNow = false;
  if (view)
    view->close();
}

std::vector<OptionsControl> OptionsWindow::controls() const
{
  typedef OptionsControlKind K;
  const std::string name = agentDisplayName();
  // Reads the choice lists by index, so open() must have filled them first.
  std::vector<OptionsControl> c = {
    {K::AppIcon, agent_resource_file("APP_ICON")},
    {K::Header, name + " " + AGENT_VERSION + "   " + localizedText("settings/copyright") + "\n\n" +
                  localizedText("settings/desc")},
    {K::LanguageLabel, localizedText("settings/language")},
    {K::LanguageBox, languages[size_t(languageIndex)]},
    {K::IntervalLabel, localizedText("settings/interval")},
    {K::IntervalBox, intervals[size_t(intervalIndex)]},
    {K::AutorunBox, localizedText("settings/run_with_windows")},
    {K::AutorunWarning, localizedText("settings/run_with_windows_warn")},
    {K::TargetsHeading, localizedText(rowList.empty() ? "settings/targets_none" : "settings/targets")},
  };
  const std::string stop = localizedText("settings/stop_check");
  for (size_t i = 0; i < rowList.size(); i++)
  {
    const OptionsRow &r = rowList[i];
    const int row = int(i);
    c.push_back({K::RowIcon, r.icon, row});
    c.push_back({K::FolderLink, path_ellipsis(r.folder.text(), OPTIONS_FOLDER_CHARS), row});
    c.push_back({K::Cross, OPTIONS_CROSS, row});
    c.push_back({K::StopCheckLink, stop, row});
    if (!r.lastCheck.empty())
      c.push_back({K::LastCheckLink, r.lastCheck, row});
  }
  c.push_back({K::LogIcon, std::string()});
  c.push_back({K::LogLink, localizedText("settings/logs")});
  c.push_back({K::OkButton, localizedText("settings/ok")});
  return c;
}

bool OptionsWindow::applyOptions()
{
  if (languageIndex >= 0 && languageIndex < AGENT_LANGUAGE_COUNT && settings.language != agentLanguages[languageIndex].name)
  {
    setAgentLanguage(settings, agentLanguages[languageIndex].name);
    // The texts have to be the new ones by the time onLanguageChanged runs.
    initAgentLocale(settings.language);
    if (onLanguageChanged)
      onLanguageChanged();
  }
  // Compared by id, so an unchanged interval doesn't re-arm the timer.
  if (intervalIndex >= 0 && intervalIndex < CHECK_INTERVAL_CHOICE_COUNT &&
      std::string(checkIntervalChoices[intervalIndex].id) != checkIntervalToString(settings.checkInterval))
  {
    // The message carries no value, so the settings get the new interval first.
    parseCheckInterval(settings, checkIntervalChoices[intervalIndex].id);
    postAgentMessage(AGENT_MSG_REARM_INTERVAL, 0, 0);
  }
  setAutorunOff(settings, !autorun, program);
  return saveAgentSettings(settings);
}

void OptionsWindow::pressOk()
{
  if (!openNow)
    return;
  applyOptions();
  close();
}

void OptionsWindow::clickLogLink() { sendAgentMessage(AGENT_MSG_OPEN_LOG_FOLDER, 0, 0); }

void OptionsWindow::clickFolderLink(size_t row)
{
  if (row >= rowList.size())
    return;
  const std::string folder = rowList[row].folder.text();
  // The address of the local `folder` travels in the message, so it is good only until this method
  // returns.
  sendAgentMessage(AGENT_MSG_RUN_TARGET, OPTIONS_OWNS_BOXES, intptr_t(&folder));
}

// When the table holds a single target, the pending choices are applied and saved before the
// removal message goes out.
void OptionsWindow::confirmStopCheck(size_t row)
{
  if (row >= rowList.size())
    return;
  // Copied now, since the rows can change while the box is up and `row` may then mean another one.
  const std::string folder = rowList[row].folder.text();
  const std::string text = localizedTextWithPath("mb/del_target", "path", "\n" + folder);
  if (ask_agent_box(text, agentDisplayName(), GUI_MB_OK_CANCEL | GUI_MB_ICON_QUESTION) != GUI_MB_BUTTON_1)
    return;
  // The box let the loop run: the window may have been closed, or its rows rebuilt.
  if (targets.size() == 1)
    applyOptions();
  sendAgentMessage(AGENT_MSG_REMOVE_TARGET, 0, intptr_t(&folder));
  // `targets` is a copy of the agent's table, so the removal has to be made here as well.
  eraseTarget(targets, OvPath(folder));
  buildRows();
  if (openNow && view)
    view->rowsChanged();
}
