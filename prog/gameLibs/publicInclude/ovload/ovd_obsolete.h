// Retiring files that cannot be deleted now (a running program holds them,
// or they are the running program): each moves into the ".obsolete" folder
// of a folder the program owns, and a later run clears that folder. Every
// function runs on the caller's thread and logs each failure in one line.
#pragma once

#include <ov_path.h>
#include <ov_threads.h>

// Moves a file or folder into `folder`/.obsolete under "<name>.<number>"
// (the number from a generator of the calling thread).
bool ovd_move_to_obsolete_as(const OvPath &item, const OvPath &folder, OvPath &moved_to);
bool ovd_move_to_obsolete(const OvPath &item, const OvPath &folder);
// Deletes every file under `folder`/.obsolete; folders stay. False when a
// file stayed or the stop event (may be null) ended it.
bool ovd_clear_obsolete(const OvPath &folder, const OvEvent *stop);
