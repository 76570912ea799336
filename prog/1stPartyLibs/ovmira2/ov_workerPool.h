// The system threads that run the bodies of OvBetterThread.
//
// A body runs on a parked worker of the same processor affinity when one
// waits, else on a new one, so that a program that starts a short body after
// another (an HTTP request after the last one ended) does not pay a thread
// creation each time. A worker whose body returned parks for
// OV_WORKER_IDLE_MS and then ends. Every worker is a KvThread named by the
// body it runs.
//
// Parked workers keep per-thread state of the libraries their bodies used
// (OpenSSL's, for instance) until they end; ov_worker_pool_shutdown ends and
// joins them, and runs on its own at exit, before a leak checker looks. A
// worker that ends on its own (idle, or after the shutdown) detaches itself.
#pragma once

#include <stdint.h>

// How long a worker whose body returned waits for the next body.
constexpr int OV_WORKER_IDLE_MS = 500;

// Runs body(arg) on a worker thread named `name` with the affinity (see
// KvThread). Any thread may call it. False (errno from the system) when no
// worker could be started; the body then never runs.
bool ov_worker_run(void (*body)(void *), void *arg, const char *name, uint64_t affinity);

// Ends and joins the parked workers; from then on every worker ends with its
// body and detaches itself (a body still running is left to end on its own).
// Any thread but a worker may call it, more than once.
void ov_worker_pool_shutdown();
