// The Steam integration: when the Steam client started the launcher, its
// client library is loaded at run time, the API is initialised on a worker
// thread, Steam's overlay notifications are placed once the window exists,
// the overlay may ask for repaints, and the API is shut down at exit.
//
// State is process-wide under one lock shared by the worker and the main
// thread. Every failure is a debug log line; the launcher then runs without
// Steam.
#pragma once

#include <ov_path.h>

#include <stdint.h>

// The client library's name; it is looked for beside the executable, then
// in its "linux64" folder, then by the dynamic loader's search.
constexpr const char *STEAM_API_LIBRARY = "libsteam_api.so";
// A library load that takes longer (a scanner holding the file) counts as failed.
constexpr uint32_t STEAM_LOAD_LIMIT_MS = 3000;

// Any thread; the environment is read on every call. Started by Steam:
// some entry begins with "SteamAppId".
bool is_launched_from_steam();
// The number after "SteamAppId=" in the first entry that has it (its
// leading digits, as atoi reads them); 0 without one.
int get_steam_appid();

// Main thread, once at start-up. Loads the library from `folder` and hands
// the API's initialisation to a worker of the launcher's thread list. False
// (and nothing started) when not started by Steam or no library loads.
bool init_steam(const OvPath &folder);
// Main thread, once the window exists: puts the notifications at the top
// right now, or has the worker do it right after the API is initialised.
void steam_set_notification_position();
// Main thread: the API is initialised and the overlay wants the window repainted.
bool steam_overlay_needs_present();
// Main thread, after the launcher's worker threads were stopped: shuts the
// API down and unloads the library.
void shutdown_steam();
