// The time of a target's last check as the Options window shows it: the
// long date, a blank and the time without seconds, in local time (with its
// daylight saving) and in the locale of the interface language; a part that
// cannot be formatted is left out.
#pragma once

#include <stdint.h>
#include <string>

std::string formatLastCheckTime(int64_t unix_seconds, const std::string &language);
