// What the launcher reads about the machine for its scripts, from Linux's
// own sources: the user's language and country from the locale variables,
// the processor's SSE4.1 rule, the display modes from /sys/class/drm. The
// readers take their sources as arguments so tests can give their own.
#pragma once

#include <ov_path.h>

#include <set>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

// The locale that decides messages ($LC_ALL, $LC_MESSAGES, $LANG) and the
// one that names the user's country ($LC_ALL, $LC_ADDRESS, $LANG): the
// first that is set and not empty; "" when none is.
std::string messages_locale();
std::string location_locale();

// The scripts' two-letter code of the locale's language ("cz" for Czech,
// "cn" for every Chinese, "sr" for Serbian, Croatian and Bosnian ...);
// "en" for any other.
std::string system_language_code(const std::string &locale);
// "us" for the language's first variant (English of the US, German of
// Germany ...), "uk" for its second (English of Great Britain, Portuguese
// of Portugal, simplified Chinese ...), else "".
std::string system_sub_language(const std::string &locale);
// The locale's territory in lower case; "en" when it names none.
std::string system_location(const std::string &locale);

// False on the processor with signature 0x00810F10 whose BIOS date
// (MM/DD/YYYY, null when unknown) is before April 2018; otherwise whether
// leaf 1's ECX has both SSE4.1 (bit 19) and POPCNT (bit 23).
bool sse41_supported(uint32_t signature, uint32_t ecx, const char *bios_date);

using DisplayModes = std::set<std::pair<int, int>>;
// The modes of every output ("cardN-<output>/modes", lines "WxH").
DisplayModes read_display_modes(const OvPath &drm_root);
// "%d x %d" of the modes at least as large as the minimums, ascending; the
// minimums themselves when none is.
std::vector<std::string> resolution_texts(const DisplayModes &modes, int min_width, int min_height);
