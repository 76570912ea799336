// The script modules of the window and the page: "app.window" (quitting,
// caption, carousel, message boxes, minimizing, tray texts) and
// "launcher.sciter" (page elements and the state-bit constants). Each call
// builds a new table and registers it with the module manager; the script
// host calls both while it binds the native modules.
#pragma once

class SqModules;

void bind_app_window(SqModules *module_mgr);
void bind_launcher_sciter(SqModules *module_mgr);
