// The Options window: the agent's name, version and description, the
// interface language (with flags), the check interval, the start at log-in,
// the installations the agent checks (each with its picture, a link that
// runs its launcher now, a link that stops checking it, and the time of its
// last check) and a link to the log folder. Choices take effect with OK;
// the stop-check link acts at once after a confirmation.
//
// This object is the window's model: its controls in the order the window
// shows them, the choices, and what each control does. A view draws it on
// the desktop and hands the user's actions back (options_view_gtk.h);
// without a display there is no view, and tests drive the model itself.
// Main thread.
#pragma once

#include "target_table.h"

#include <functional>
#include <string>
#include <vector>

struct AgentSettings;

enum class OptionsControlKind
{
  AppIcon,
  Header,
  LanguageLabel,
  LanguageBox,
  IntervalLabel,
  IntervalBox,
  AutorunBox,
  AutorunWarning,
  TargetsHeading,
  RowIcon,
  FolderLink,
  Cross,
  StopCheckLink,
  LastCheckLink,
  LogIcon,
  LogLink,
  OkButton,
};

struct OptionsControl
{
  OptionsControlKind kind;
  std::string text; // shown text; a picture's file for icons (may be empty)
  int row = -1;     // the target row of a row control
};

struct OptionsRow
{
  OvPath folder;
  std::string icon;
  std::string lastCheck; // empty: no check finished in this run
};

class OptionsWindow;

// What draws the window. Every call comes on the main thread.
class IOptionsView
{
public:
  virtual ~IOptionsView() = default;
  // Builds the window from the model's controls and shows it.
  virtual void open(OptionsWindow &model) = 0;
  // An open window comes to the front.
  virtual void present() = 0;
  // The rows changed; the rest stays as it is.
  virtual void rowsChanged() = 0;
  virtual void close() = 0;
};

// Installations shown in a row are shortened to this many characters.
constexpr size_t OPTIONS_FOLDER_CHARS = 70;
// The cross before a row's stop-check link, then the signs a view draws in
// its place where the desktop's fonts lack it (no colour emoji font), in
// the order tried.
constexpr const char *OPTIONS_CROSS_SIGNS[] = {"\u274C", "\u2716", "\u2715", "\u00D7"};
constexpr const char *OPTIONS_CROSS = OPTIONS_CROSS_SIGNS[0];

class OptionsWindow
{
public:
  // `view` may be null (no display); `program` is this program, for the
  // start at log-in.
  OptionsWindow(AgentSettings &settings, const OvPath &program, IOptionsView *view);

  // Shows the window for a copy of the agent's table; an open window comes
  // to the front with rows of the new copy.
  void open(const TargetEntries &targets);
  bool isOpen() const { return openNow; }
  // Closes without applying (the close box, Escape).
  void close();

  std::vector<OptionsControl> controls() const;
  const std::vector<std::string> &languageItems() const { return languages; }
  const std::vector<std::string> &intervalItems() const { return intervals; }
  int languageChoice() const { return languageIndex; }
  int intervalChoice() const { return intervalIndex; }
  bool autorunChecked() const { return autorun; }
  const std::vector<OptionsRow> &rows() const { return rowList; }

  // The user's choices; nothing takes effect before OK.
  void chooseLanguage(int index) { languageIndex = index; }
  void chooseInterval(int index) { intervalIndex = index; }
  void checkAutorun(bool checked) { autorun = checked; }

  // OK applies the choices and closes; Enter does what OK does.
  void pressOk();
  void pressEnter() { pressOk(); }
  void pressEscape() { close(); }
  void clickLogLink();
  // The folder link runs the row's launcher now.
  void clickFolderLink(size_t row);
  // Asks, then stops checking the row's installation.
  void confirmStopCheck(size_t row);

  // Applies the choices: the language (reloading the texts), the interval
  // (the agent re-arms its timer), the start at log-in (at once), then
  // saves the settings; the result of the save.
  bool applyOptions();
  // Told after the texts were reloaded in another language.
  std::function<void()> onLanguageChanged;

private:
  void buildChoices();
  void buildRows();

  AgentSettings &settings;
  OvPath program;
  IOptionsView *view;
  bool openNow = false;
  TargetEntries targets;
  std::vector<std::string> languages, intervals;
  int languageIndex = 0, intervalIndex = 0;
  bool autorun = true;
  std::vector<OptionsRow> rowList;
};
