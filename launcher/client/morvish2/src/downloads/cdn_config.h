// The CDN configuration: which trackers, HTTP seeds and speed targets the
// download loader uses, as the package server hands them out
// ("/launcher/cdn_conf.php", a JSON document). The script function setupCDN
// of "launcher.ovdownload" asks for it; with a closure the configuration
// makes a round trip through the script as a table of strings first, and
// the script may change it before it is applied.
//
// Threads: setupCDN runs on the main thread; the answer is read and applied
// on the request's thread, which waits for the main thread during the
// round trip (or for the script shutdown, which drops the configuration).
#pragma once

#include <velorn.h>

struct LauncherRunState;

// Adds setupCDN to the table on top of the stack; the configuration goes to
// the loader of `state`.
void add_cdn_functions(HSQUIRRELVM v, LauncherRunState &state);
