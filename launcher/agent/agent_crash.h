// The agent's crash reports: the crash-report binder writes a dump into
// the log folder and starts the report program "dumpcourier" beside the
// agent; after any dump the logs are flushed and the process ends with
// exit code 1. Main thread, first and last thing of the agent's main.
#pragma once

void setupCrashReporting();
void shutdownCrashReporting();
