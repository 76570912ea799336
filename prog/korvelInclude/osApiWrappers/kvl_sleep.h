// Sleeping the calling thread.
#pragma once

#include <stdint.h>

// 0 or less yields the processor; otherwise sleeps that many milliseconds.
void sleep_msec(int ms);
// Below 500 yields; otherwise sleeps the count rounded to milliseconds.
void sleep_usec(int64_t us);
