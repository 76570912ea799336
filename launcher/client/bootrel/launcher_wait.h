// Waiting for the launcher to quit before its files are replaced: the
// launcher that started this program (its parent, checked against the
// launcher's program file), then any other process of this user that runs
// the launcher's program. Other programs run from the folder (the game, a
// tool) are only logged: a file replaced by rename stays whole for a
// program that has it open, so they need not quit.
#pragma once

#include "bootrel_settings.h"

namespace bootrel
{
// Keeps the parent's handle as the process to wait for when the parent is
// the launcher of this folder; false (logged) otherwise.
bool find_gui_app_process(Settings &s);
// Waits up to the build's limit for the processes that run the launcher's
// program to end; false when one still runs or `stop` was set.
bool wait_for_launcher_program(const Settings &s, const OvEvent &stop);
} // namespace bootrel
