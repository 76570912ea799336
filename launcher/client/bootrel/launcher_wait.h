// Waiting for the launcher to quit before its files are replaced: the
// launcher that started this program (its parent, checked against the
// launcher's program file), then whatever else of this user still runs from
// the launcher folder.
#pragma once

#include "bootrel_settings.h"

namespace bootrel
{
// Keeps the parent's handle as the process to wait for when the parent is
// the launcher of this folder; false (logged) otherwise.
bool find_gui_app_process(Settings &s);
// Waits up to the build's limit for every process run from the launcher
// folder (this program's copies left out) to end; false when one still runs
// or `stop` was set.
bool wait_for_folder_processes(const Settings &s, const OvEvent &stop);
} // namespace bootrel
