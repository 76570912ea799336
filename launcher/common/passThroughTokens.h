// The viewer id and the one-time token that the self-updater hands on to
// the launcher it restarts. A command line is readable by every user of the
// machine, so they travel in the environment of the started program, under
// these names; the program takes them out of its environment at start-up,
// so that nothing it starts in turn inherits them. Inside the launcher they
// become the command-line tokens its scripts have always read.
#pragma once

constexpr const char VIEWER_ID_ENV[] = "BRANNOC_VIEWER_ID";
constexpr const char ONETIME_TOKEN_ENV[] = "BRANNOC_ONETIME_TOKEN";
// The tokens' form on a command line (any first character stands for '/').
constexpr const char VIEWER_ID_TOKEN[] = "/viewer_id=";
constexpr const char ONETIME_TOKEN_TOKEN[] = "/onetime_token=";
