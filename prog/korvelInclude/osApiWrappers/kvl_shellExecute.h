// Starting a program or opening a document, folder or web address.
//
// A file that is an executable program is started with the parameters as
// its argument vector (split like a command line: blanks separate, double
// quotes group, never through a shell). Anything else (a document, a folder,
// a URL) goes to the desktop's opener, "xdg-open", with the file as its one
// argument. While the job system is not started (as in these programs), or
// with `wait`, the job runs at once on the calling thread; otherwise the
// "WinShellExecute" job manager runs it.
#pragma once

#include <string>
#include <vector>

// The longest verb, file, parameter or folder text a job takes, in bytes
// (512 units for UTF-16): longer ones are refused, never cut.
constexpr int SHELL_EXECUTE_FIELD_LIMIT = 1024;

// True when the program or opener was started (or, queued, when the job was
// queued). False (and logged; errno set when the start itself failed) when a text is too long, the file is empty or
// missing, or the start failed.
// `hide` (no window) has no meaning for a program without a console here.
bool os_shell_execute(const char *verb, const char *file, const char *params, const char *dir, bool wait = false,
  bool hide = false);
bool os_shell_execute_w(const char16_t *verb, const char16_t *file, const char16_t *params, const char16_t *dir,
  bool wait = false, bool hide = false);

// The program that opens documents and addresses; tests record with their own.
void set_shell_open_program(const char *path);
// Splits a parameter text into arguments as a command line is split:
// blanks separate, double quotes group (and are dropped), a backslash before
// a double quote makes it literal.
std::vector<std::string> split_shell_params(const char *params);
// What a start of `file` runs, as an argument vector: the program and its
// split parameters, or the opener and the document or address. Empty, with
// `error` set to ENOENT, when the file is neither a program nor something
// that exists to be opened. `file` must not be empty.
std::vector<std::string> shell_execute_arguments(const std::string &file, const std::string &params, const std::string &dir,
  int &error);
// The full name of a runnable program: a name with a '/' as it is, a bare
// name looked up in PATH as the shell's start would; empty when none runs.
std::string find_program(const std::string &file);
// Starts `argv[0]` (a full path) with exactly these arguments in `dir`
// (empty: the current folder), never through a shell or an opener, and
// with nothing else of this program's (os_spawn, <osApiWrappers/kvl_spawn.h>);
// a detached thread reaps the child. 0 on success, else the error number of
// the failed start.
int os_spawn_program(const std::vector<std::string> &argv, const std::string &dir);
