// Time-limited system calls. Calls that can block for a very long time (the
// version of a file on a dead share, a library load that a scanner holds, the
// autorun entry, starting a program) run on a short-lived worker thread while
// the caller waits at most `limit_ms`; past that the caller logs the failure,
// gives up and goes on. The worker is left behind and its call stays in a
// process-wide table of OV_HANGING_TABLE_SIZE entries until the worker ends,
// which frees the entry itself. A worker that ends after its caller gave up
// publishes nothing: the caller's outputs are written only by a call that
// answered in time.
//
// Any thread may make these calls. Files and folders are OvPath values;
// the other texts are UTF-8 unless typed UTF-16.
#pragma once

#include "ov_path.h"
#include "ov_threads.h"

#include <stdint.h>
#include <string>
#include <vector>

constexpr int OV_HANGING_TABLE_SIZE = 200;

struct OvAppVersion
{
  uint32_t major, minor, build;
};

// One call; its kinds are below. Owned by its table entry while in it.
class OvHangableCallData
{
public:
  virtual ~OvHangableCallData() = default;

  // Set by the worker when it has published its result, or by the caller
  // when it gives up.
  OvEvent doneEvent;

protected:
  friend bool ov_hangable_run(OvHangableCallData *call, uint32_t limit_ms);
  friend void *ov_hangable_worker(void *call);
  // The system call, on the worker, writing only the record's own fields.
  virtual void call() = 0;
  // Copies the result into the caller's outputs (under the table's lock,
  // only while the caller still waits).
  virtual void publish() {}
  // What failed to happen in time: "load library %s".
  virtual std::string description() const = 0;
  // Logs the line of a call answered in time; the caller's result.
  virtual bool finish(uint32_t elapsed_ms) = 0;

private:
  int slot = -1;
  bool abandoned = false;
  bool published = false;
};

class AppVersionData final : public OvHangableCallData
{
public:
  AppVersionData(const OvPath &path, OvAppVersion *out) : file(path), output(out) {}
  int status = 0; // 0 success, 1 cannot open, 2 cannot read, 3 no version
  OvPath file;

private:
  void call() override;
  void publish() override;
  std::string description() const override { return "get version from " + file.text(); }
  bool finish(uint32_t elapsed_ms) override;
  OvAppVersion *output;
  OvAppVersion version = {};
  int error = 0;
};

class AutorunData final : public OvHangableCallData
{
public:
  // An empty command deletes the entry.
  AutorunData(const char16_t *name, const char16_t *command);
  int status = 0; // 0 success, 1 create folder, 2 write, 3 open folder, 4 delete failed
  std::string name, command;

private:
  void call() override;
  std::string description() const override;
  bool finish(uint32_t elapsed_ms) override;
  std::string folder;
  int error = 0;
};

class FileExistData final : public OvHangableCallData
{
public:
  FileExistData(const OvPath &p, bool *out) : path(p), output(out) {}
  OvPath path;

private:
  void call() override;
  void publish() override { *output = exists; }
  std::string description() const override { return "check file " + path.text() + " exist"; }
  bool finish(uint32_t elapsed_ms) override;
  bool *output;
  bool exists = false;
};

class LoadLibraryData final : public OvHangableCallData
{
public:
  // A bare file name is looked up the way the dynamic loader does.
  LoadLibraryData(const OvPath &p, void **out) : path(p), output(out) {}
  ~LoadLibraryData() override;
  OvPath path;

private:
  void call() override;
  void publish() override;
  std::string description() const override { return "load library " + path.text(); }
  bool finish(uint32_t elapsed_ms) override;
  void **output;
  void *module = nullptr; // the loaded module until it is published
};

class ShellExecuteData final : public OvHangableCallData
{
public:
  ShellExecuteData(const OvPath &f, std::string p, const OvPath &d) : file(f), parameters(std::move(p)), folder(d) {}
  OvPath file;
  std::string parameters;
  OvPath folder;

private:
  void call() override;
  std::string description() const override { return "shell execute " + file.text() + " " + parameters; }
  bool finish(uint32_t elapsed_ms) override;
  bool started = false;
  int error = 0;
};

// The common run: takes ownership of `call`. False for a full table ("Too
// many hanging threads"), a worker that cannot start, or a time-out.
bool ov_hangable_run(OvHangableCallData *call, uint32_t limit_ms);

// True when the test was made in time; `exists` tells its outcome.
bool ov_file_exists_timed(const OvPath &path, bool &exists, uint32_t limit_ms);
// `version` is written only on success.
bool ov_file_version_timed(const OvPath &path, OvAppVersion &version, uint32_t limit_ms);
// A module already in `module` is closed first; a failed load stores null.
// The caller owns the loaded module (dlclose).
bool ov_load_library_timed(const OvPath &path, void *&module, uint32_t limit_ms);
// The user's autostart entry "<name>.desktop" that runs `command` (a
// command line: blanks separate, double quotes group) at log-in.
bool ov_autorun_set(const char16_t *name, const char16_t *command, uint32_t limit_ms);
// Removing an entry that does not exist succeeds.
bool ov_autorun_remove(const char16_t *name, uint32_t limit_ms);
// The arguments of the entry's command as ov_autorun_set wrote them (the
// program first); false when there is no such entry or it runs nothing.
// Reads one small file of the user's: no time limit.
bool ov_autorun_read(const char *name, std::vector<std::string> &command);
// Starts a program with the parameters as its argument vector, or opens a
// document or address with the desktop's opener. A file enclosed in double
// quotes is taken without them; an empty folder is the current folder.
// `show` has no meaning here and is ignored.
bool ov_shell_execute_timed(const char16_t *file, const char16_t *parameters, const char16_t *folder, int show,
  uint32_t limit_ms);
// The same with the file and folder as paths and UTF-8 parameters.
bool ov_shell_execute_in_timed(const OvPath &file, const char *parameters, const OvPath &folder, int show,
  uint32_t limit_ms);

// Looks the host name up (IPv4) and gives its numeric address; false, after
// "Couldn't resolve the %s %s" with `what` and the host, when it has none
// or the lookup took longer than the limit.
bool ov_resolve_host_timed(const char *host, std::string &address, const char *what, uint32_t limit_ms);

// Entries whose worker still runs.
int ov_hanging_thread_count();
// For program exit: with workers still hanging, the process leaves at once
// with `exit_code` (exit handlers and static destructors would pull the
// memory from under them); otherwise it returns.
void ov_hanging_threads_exit(int exit_code);
