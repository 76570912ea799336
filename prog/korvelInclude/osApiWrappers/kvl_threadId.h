// Thread identity: the calling thread's id and the main-thread flag.
#pragma once

#include <stdint.h>

// The calling thread's OS id (gettid).
int64_t get_current_thread_id();
// Records the calling thread as the main thread. The thread that runs the
// static initialisers is recorded before main; the program entry records it
// again.
void init_main_thread_id();
int64_t get_main_thread_id();
bool is_main_thread();
