// The launcher's side of the background update agent ("jnagent"): its
// program (with the crash-report sender "dumpcourier") installed under
// the user's data folder L ($XDG_DATA_HOME, else ~/.local/share), one
// target file per registered game folder for the agent to read, the
// agent's default language, starting it, telling a running agent to reload
// its targets or to quit, and removing it with the last target.
//
//   L/Brannoc/Program Files (x86)/TessAgent/   the agent's program folder
//   L/Brannoc/TessAgent/targets/<sha1>.blk     a target: <sha1> is the SHA-1
//                                              of the game folder's path text
//   L/Brannoc/TessAgent/jnagent.blk            the agent's settings
//
// A target file holds DataBlock string parameters, one per line, each line
// ending in "\n": folder, project, execute, bg_parameter ("-background"),
// then tag, params and launcher when given. Values are quoted; "~" and '"'
// are escaped with "~", and a value with a control character is refused,
// since a line break in it would add a key of its own (an "execute" of
// someone else's choosing).
//
// A running agent listens on the single-instance channel "jnagent"; the
// message byte 2 asks it to reload its targets, 1 to quit.
//
// The launcher calls these on one worker thread at a time; nothing locks.
#pragma once

#include <ov_path.h>

#include <string>

// The escaped text, or false for a value with a control character.
bool ovd_blk_escape(const std::string &text, std::string &escaped);

// The game folder a target file's text names, unescaped; empty for a text
// that names none.
std::string ovd_agent_target_folder(const std::string &text);

bool ovd_agent_folder(OvPath &folder);
bool ovd_agent_targets_folder(OvPath &folder);

// Registers `folder` (null or empty: the running program's folder) for
// `project`; the other texts may be null. Then tells a running agent to
// reload, installs or refreshes the agent from the running program's
// folder and starts it. True when the target file was written, also when
// the agent could not be installed or started.
bool ovd_save_agent_target(const char *project, const char *folder, const char *tag, const char *params,
  const char *language, const char *launcher);
// Deletes the target files naming exactly `folder` (null or empty: the
// running program's folder), then tells the agent to reload, or to quit
// when no target is left (uninstalling it when asked). False only when the
// targets folder cannot be named.
bool ovd_remove_agent_target(const char *folder, bool uninstall_when_empty);
// Reload when a target is left, else quit (and uninstall when asked).
bool ovd_notify_agent_targets(bool uninstall_when_empty);

// Installs "jnagent" and "dumpcourier" from `source_folder` into the
// agent's program folder unless the installed agent is as new; `installed`
// becomes the installed program's path.
bool ovd_install_agent(const OvPath &source_folder, OvPath &installed, const char *language);
bool ovd_install_crash_sender(const OvPath &source_folder, const OvPath &installed_agent);
// Writes the settings file with the language only when it does not exist.
void ovd_set_agent_language(const char *language);
// Starts the agent detached, in its own folder.
bool ovd_run_agent(const OvPath &program);
// Stops a running agent and crash sender and removes their folder.
bool ovd_uninstall_agent();
// The agent's program exists (or, with `folder_is_enough`, its folder).
bool ovd_agent_installed(bool folder_is_enough);
