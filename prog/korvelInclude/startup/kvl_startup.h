// What a program's entry sets up before its own main function, and the
// process-wide handles and platform answers that other code reads.
#pragma once

#include <stdint.h>

// The engine part of a program's entry, on the main thread: makes the
// character-type locale UTF-8 (use_utf8_character_locale), stores the
// arguments, installs the fatal message box, reads the engine switches
// ("-quiet": no message boxes; "-noeh": no crash-signal handlers;
// "-no_level_file": no level side files; "-nodbgsyms": no symbol set-up;
// "-noeh" or "-debug": no crash-signal handlers), installs the crash-signal
// handlers, runs init_main_thread, fills the base paths from "-addpath"
// (repeatable) and "-rootdir", and seeds the random generator. The program
// then opens its log with engine_start_log.
void engine_program_entry(int argc, char **argv);
// Fills the base paths from the "-addpath" and "-rootdir" switches; false
// when the folder change failed.
bool init_engine_base_paths();
// Opens the program's log at `path` (time stamps on, no clock time, no
// append); "-copy_log_to_stdout" also copies every record to the standard
// output.
void engine_start_log(const char *path);

// Run once on the main thread: the quit lock, the processor description, the
// main thread's identity, the futex call, the thread name "Main Thread".
void init_main_thread();

// Process-wide handles set by the program (null until then). This system has
// no native window; a program that has one stores what it needs here.
void set_main_instance_handle(void *h);
void *get_main_instance_handle();
void set_main_window_handle(void *h);
void *get_main_window_handle();

// "linux64": scripts, localization and metrics key their data on it.
const char *get_platform_string_id();
// "linux".
const char *get_platform_family_name();
// "x86_64", "arm64", "x86" or "?" from the kernel's machine name.
const char *get_platform_arch_name();
// 0: no game console. The name is the revision of a console model ("PRO",
// "S", "X", "LOCKHART", "ANACONDA"), "" for models without one.
int get_console_model();
const char *get_console_model_name(int model);

struct KvlLocalTime
{
  int year, month, day, hour, minute, second, microsecond;
};
// The local time (microseconds from milliseconds × 1000); -1 for null.
int get_local_time(KvlLocalTime *t);

// Whether the machine is a gaming handheld, by the firmware's product names
// (DMI on Linux). Decided once.
bool is_gaming_handheld();
// The table lookup behind it: `field` is "SystemProductName", "SystemFamily"
// or "SystemManufacturer"; true when `value` begins with a known handheld.
bool is_gaming_handheld_firmware_value(const char *field, const char *value);
