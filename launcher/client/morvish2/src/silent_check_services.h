// What the launcher answers the silent check (-silentcheck) with. Only the
// launcher's own version check is part of this build; the game's version
// and files checks answer as failed checks until they are.
#pragma once

#include "startup_checks.h"

ISilentCheckServices &launcher_silent_check_services();
