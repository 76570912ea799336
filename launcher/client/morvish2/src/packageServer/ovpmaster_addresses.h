// Where the launcher reaches the package server: its base address, the
// fallback hosts and the fallback address, which the scripts may set (the
// "launcher.ovdownload" functions overrideOvpmaster, ovpmasterFallbackIp and
// ovpmasterFallbackHosts). Each setting also goes to the online session,
// which builds its version and package-description requests from it.
// Main thread only; requests take copies when they are made.
#pragma once

#include <ov_text.h>

#include <velorn.h>

#include <string>

struct LauncherRunState;

const std::string &ovpmaster_base_url();
const std::string &ovpmaster_fallback_ip();
const OvStringList &ovpmaster_fallback_hosts();

// Back to the built-in values (the session is not told).
void reset_ovpmaster_addresses();

// Adds the three setters to the table on top of the stack; they tell the
// online session of `state`, when there is one.
void add_ovpmaster_functions(HSQUIRRELVM v, LauncherRunState &state);
