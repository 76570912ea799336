// The launcher's side of crash reporting: what it tells the crash-report
// binder, the hang state it reports, and what happens after a crash's dump
// (the crash is counted, the launcher relaunches itself when it runs with
// -quiet, unless it is a relaunch that crashed within a minute, and the
// process ends with exit code 1). Reports carry the program's file version
// until the UI archive's settings name the launcher. The binder itself
// writes the dump, starts the report program and dumps on fatal errors.
#pragma once

#include <string>

// Main thread, early in the start-up (before the watchdog).
void init_crash_handler();
// Later crash reports carry this product name and version (empty texts keep
// what they had).
void update_crash_config(const std::string &product_name, const std::string &version);
// The relaunch after a crash starts the launcher as restart_launcher_instance
// would now; called again once the switches that change it are read.
void prepare_crash_relaunch();
void shutdown_crash_handler();
