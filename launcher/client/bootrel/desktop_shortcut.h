// Repair of the launcher's shortcuts after an update renamed its program:
// the ".desktop" files in the user's applications folder (the start menu)
// and on the desktop whose Exec program lies in the launcher folder are
// pointed at the launcher's current program. Shortcuts of other
// installations are left alone. The job's thread.
#pragma once

#include "bootrel_settings.h"

#include <string>

namespace bootrel
{
// $XDG_DATA_HOME/applications (else ~/.local/share/applications); empty
// when neither is known.
OvPath applications_folder();
// $XDG_DESKTOP_DIR, else the one named in user-dirs.dirs, else ~/Desktop.
OvPath desktop_folder();

// `relative` names the shortcut in its folder without ".desktop".
void fix_shortcut(const Settings &s, const std::string &relative, bool desktop);
} // namespace bootrel
