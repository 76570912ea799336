// What the self-updater tells the maker's services about a run: statsd
// counters, tagged with the project found in the launcher folder, and the
// error report of a failed run (its name and the tail of the log) through
// the event-log client.
#pragma once

#include "bootrel_settings.h"

#include <string>

namespace bootrel
{
// Starts the statsd client on the first call (a start that fails is tried
// again by the next call) and sends one counter. Main and job thread; the
// start is serialised.
void send_stat_counter(const char *name, long value);
void shutdown_stats();

// The project named by the newest package description in the folder
// ("<name>.ovp", a "_old" suffix dropped), else detect_stats_project.
std::string detect_stats_project_from_ovp(const OvPath &folder);
// The "statProject" of "settings.blk" in the folder's "launcherr.dat", else
// "unknown".
std::string detect_stats_project(const OvPath &folder);

// The log tail sent with an error report, at most this many bytes.
constexpr size_t ERROR_REPORT_TAIL_BYTES = 10239;
// How long the report may take to leave before the program goes on.
constexpr uint32_t ERROR_REPORT_WAIT_MS = 6000;
// Sends the report "bootrel" for the failure and waits until it is posted.
void send_bootrel_error_event(const Settings &s, const char *failure);
} // namespace bootrel
