// Keeps the crash-signal handlers in place once the crash reporter owns them.
//
// This library defines `sigaction` and `signal` for the whole process (the
// program's own definitions come before the C library's, for every library
// it loads). While a signal is protected, a call that would change its
// action changes nothing and answers success, reporting the action in force
// as the old one, so code that saves and restores handlers keeps working.
// Queries and every other signal go to the C library. Only the calls through
// these two functions are kept back: a raw rt_sigaction system call is not.
#pragma once

#include <signal.h>

// Protects the listed signals (replacing an earlier list); false when a
// signal number is out of range.
bool crash_signal_guard_enable(const int *signals, int count);
void crash_signal_guard_disable();
bool crash_signal_guard_is_protected(int sig);
// The C library's sigaction, for the owner of the protected handlers.
int crash_signal_guard_real_sigaction(int sig, const struct sigaction *act, struct sigaction *old);
