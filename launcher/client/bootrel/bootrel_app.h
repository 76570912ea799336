// The program `brannoc_downloader`: its start-up in order, its one job, its
// main loop and its exit sequence.
#pragma once

#include "bootrel_settings.h"

namespace bootrel
{
// The whole program; returns its exit code (bootrel_status.h). The fatal
// path and crashes end the process with exit code 1 on their own.
int bootrel_main(int argc, char **argv, const BootrelBuild &build);
} // namespace bootrel
