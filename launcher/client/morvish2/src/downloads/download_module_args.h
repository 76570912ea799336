// How the functions of "launcher.ovdownload" read their arguments. Every
// argument is checked for its kind before the function does anything, so a
// call with a wrong kind raises "Wrong argument type, expected '%s', got
// '%s'" and changes nothing. A per-project function whose game folder or
// project name is empty raises no error: it writes "Wrong function
// parameters" (or stays silent where its caller says so) and gives the
// neutral result without touching a project or calling a closure.
#pragma once

#include <korvelModuleArgs.h>
#include <velorn.h>

#include <stdint.h>

class DownloaderProject;
struct LauncherRunState;

// The first two arguments of a per-project function (stack slots 2 and 3).
struct ProjectArgs
{
  const char *folder = "";
  const char *project = "";
  LauncherRunState *state = nullptr; // the native's, which its project is made over
  bool empty() const { return !*folder || !*project; }
};

// False after raising the type error. For natives added with the run state
// only.
bool get_project_args(HSQUIRRELVM v, ProjectArgs &args);
// An integer argument (a float is truncated) as 32 bits, as the engine takes it.
bool get_int32_arg(HSQUIRRELVM v, SQInteger idx, int32_t *n);
// Any value's truth.
bool get_bool_arg(HSQUIRRELVM v, SQInteger idx);
// Any value, as the VM holds it on the stack for this call.
HSQOBJECT get_any_arg(HSQUIRRELVM v, SQInteger idx);

void log_wrong_function_parameters();
// The project of the arguments, made on first use.
DownloaderProject &project_of(const ProjectArgs &args);

