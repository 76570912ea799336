// Base paths and file names.
//
// Every relative file name is tried under a process-wide list of base paths
// (up to 64, filled from slot 0 without gaps; the empty text stands for the
// name itself). Names are UTF-8 and go through normalize_path_in_place before
// the file system sees them. Names that do not fit KVL_MAX_PATH bytes are
// refused rather than cut, so a shortened name can never reach another file.
#pragma once

#include <stddef.h>

// Room for a composed name, terminator included (the Linux PATH_MAX).
constexpr int KVL_MAX_PATH = 4096;
// Slots of the base path table.
constexpr int KVL_MAX_BASE_PATHS = 64;
// Bytes of the store that holds every base path text.
constexpr int KVL_BASE_PATH_STORE_SIZE = 4096;

// Adds a folder text (stored unchanged) at the end or at the front. False for
// null, a duplicate (case folded), a full table or an exhausted text store.
// Called during start-up and set-up on the main thread only.
bool add_base_path(const char *folder, bool at_front = false);
// The text of slot i, null past the last one.
const char *get_base_path(int i);
// 1 when base path i is empty or some mounted arkfs image lies under it.
bool base_path_has_images(int i);
void set_base_path_image_flag(int i, bool on);
// Empties the table and its store; for tests and program set-up only.
void reset_base_paths_for_tests();

// Absolute: "/..." or "//" or two backslashes, or a colon anywhere (a drive
// or a scheme such as "b64://"); a mount-point reference ("%...") never is.
bool is_path_abs(const char *name);

// Rewrites a name in place (it never grows): trims blanks and paired quotes,
// turns backslashes into slashes, folds "//", "./" and "x/.." segments; keeps
// a "scheme://" or "%mount/" prefix.
void normalize_path_in_place(char *name);
// Appends "/" unless the text is null, empty or already ends in a separator.
void append_slash(char *name);
// The part after the last separator (null and empty come back unchanged).
const char *get_file_name(const char *name);
// The last "." of the file-name part, or null.
const char *get_file_ext(const char *name);
// Writes the folder part of the name (normalised, through its last slash, or
// through its first colon) into dest of KVL_MAX_PATH bytes; returns dest.
char *get_file_location(char *dest, const char *name);
// Both normalised and compared with case folding.
bool paths_equal(const char *a, const char *b);
// Composes `prefix` + `name` into buf; false (buf emptied) when it does not fit.
bool compose_path(char *buf, size_t cap, const char *prefix, const char *name);
// Drops one leading "./" or ".\".
const char *skip_dot_prefix(const char *name);

// Case tables fold only ASCII letters; UTF-8 bytes compare exactly.
void init_case_tables();
int str_icmp_fast(const char *a, const char *b);
int str_nicmp_fast(const char *a, const char *b, size_t n);
char *str_lower_fast(char *text);

// Mount-point references ("%name/rest"). No mount point is ever defined, so
// each reference logs "named mount <...> not set" and comes back unchanged
// with an empty folder.
const char *resolve_named_mount(const char *name, const char **folder);
bool is_named_mount_path_valid(const char *name);

// Start-up filling of the table: the start folder, then each "-addpath"
// value (relative ones under the start folder, each with a slash, normalised),
// then the empty base path; afterwards the current folder becomes `rootdir`
// when given, else the program's folder. False when a folder change failed.
bool init_base_paths(const char *const *addpaths, int count, const char *rootdir);
