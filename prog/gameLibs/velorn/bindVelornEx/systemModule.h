// korvel.system, korvel.shell and korvel.clipboard: the process and
// desktop services of the engine for scripts.
#pragma once

#include <screen_info.h>
#include <velorn.h>

#include <string>

class SqModules;

namespace bindvelorn
{
void bind_korvel_system(SqModules *modules);
void bind_korvel_shell(SqModules *modules);
void bind_korvel_clipboard(SqModules *modules);

// Called by korvel.system's exit with the code; hosts that can end their
// script install one.
extern void (*sq_exit_function_ptr)(int code);

// What get_primary_screen_info reports when no display answers the query;
// configured by the host.
extern ScreenInfo primary_screen_info;
// The title last set by set_app_window_title.
const std::string &get_app_window_title();
} // namespace bindvelorn
