// The table holds a call from just before its worker starts until either the
// caller has its answer in time (the caller frees the entry) or, after a
// time-out, the worker ends (the worker frees it). One process-wide lock
// orders the worker's decision to publish against the caller's giving up, so
// exactly one of them finishes the call; the worker touches the call only
// while it holds that lock.
#include "ov_hangable.h"

#include "ov_file.h"
#include "ov_log.h"
#include "ov_text.h"

#include <fileVersion.h>
#include <osApiWrappers/kvl_dynLib.h>
#include <osApiWrappers/kvl_fdWrite.h>
#include <osApiWrappers/kvl_fileOps.h>
#include <osApiWrappers/kvl_shellExecute.h>
#include <osApiWrappers/kvl_sockets.h>

#include <arpa/inet.h>
#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
// Zero-initialised as a static, so every entry starts out null, which is the mark of a free one.
// Entries are claimed without the lock, by compare-and-swap.
std::atomic<OvHangableCallData *> hanging[OV_HANGING_TABLE_SIZE];

// Never destroyed: workers may still take it while the process exits.
KvlCritSec &hang_lock()
{
  static KvlCritSec *lock = new KvlCritSec("ov_hangable");
  return *lock;
}

uint32_t now_ms()
{
  // The monotonic clock ignores changes of the wall clock. The result wraps after about 49.7 days,
  // but the unsigned subtraction in ov_hangable_run stays right across one wrap.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

std::string utf8(const char16_t *wide) { return wide ? ov_wide_to_utf8(wide) : std::string(); }

// Takes the first free entry atomically, so two threads can't get the same one. Answers -1 when
// the table is full.
int claim_slot(OvHangableCallData *call)
{
  for (int i = 0; i < OV_HANGING_TABLE_SIZE; i++)
  {
    // Reset on every turn, because a failed exchange stores the entry's current pointer in it and
    // the next comparison would then match a taken entry.
    OvHangableCallData *empty = nullptr;
    if (hanging[i].compare_exchange_strong(empty, call))
      return i;
  }
  return -1;
}

} // namespace

void *ov_hangable_worker(void *arg)
{
  OvHangableCallData *call = static_cast<OvHangableCallData *>(arg);
  if (!call)
    return nullptr;
  // Runs outside the lock: a call that blocks for minutes must not stop other callers from
  // finishing or giving up.
  call->call();
  ScopedCritSec guard(hang_lock());
  // The caller has already returned, so its outputs may be gone. The worker is now the sole owner:
  // it clears the entry, deletes the call and skips publish().
  if (call->abandoned)
  {
    hanging[call->slot] = nullptr;
    delete call;
    return nullptr;
  }
  call->publish();
  call->published = true;
  // The last touch of the call. The caller may wake at once, but it has to take the lock before it
  // can delete the call, and that waits until this function lets the lock go.
  call->doneEvent.set();
  return nullptr;
}

bool ov_hangable_run(OvHangableCallData *call, uint32_t limit_ms)
{
  if (!call)
    return false;
  // Stored before the thread starts, since the worker needs the slot to clear its entry after a
  // time-out.
  call->slot = claim_slot(call);
  if (call->slot < 0)
  {
    ov_log("Too many hanging threads");
    delete call;
    return false;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached because nobody joins the worker; after a time-out it may outlive this function by any
  // length of time.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, ov_hangable_worker, call);
  pthread_attr_destroy(&attr);
  // No worker ever ran, so the call still belongs to this thread alone and can be freed without
  // the lock.
  if (err != 0)
  {
    hanging[call->slot] = nullptr;
    delete call;
    return false;
  }
  const uint32_t started = now_ms();
  const bool in_time = call->doneEvent.wait(limit_ms);
  {
    // Needed even when the wait succeeded: taking the lock proves that the worker has left its
    // locked section and won't touch the call again, which makes the delete below possible.
    ScopedCritSec guard(hang_lock());
    // The worker may publish between the end of the wait and the taking of the lock. The outputs
    // are written by then, so such a call counts as answered in time.
    if (!in_time && !call->published)
    {
      call->abandoned = true;
      call->doneEvent.set();
      // Has to be read while the lock is held: once it is released, the worker may delete the call
      // at any moment.
      const std::string what = call->description();
      // Whole seconds are logged without a fraction: 2000 gives "2 seconds", 1500 gives "1.500
      // seconds".
      if (limit_ms % 1000)
        ov_log("Couldn't %s during %u.%03u seconds", what.c_str(), limit_ms / 1000, limit_ms % 1000);
      else
        ov_log("Couldn't %s during %u seconds", what.c_str(), limit_ms / 1000);
      return false;
    }
  }
  // Cleared before the delete, so the table never points to a freed call. From here on only this
  // thread uses the call, and finish() logs without holding the lock.
  hanging[call->slot] = nullptr;
  const bool result = call->finish(now_ms() - started);
  delete call;
  return result;
}

void AppVersionData::call()
{
  FileVersion v;
  const FileVersionStatus s = file_version_read(file.c_str(), v);
  error = errno;
  // Kept as a number: publish() and finish() take 0 for success, so FILE_VERSION_OK must stay 0
  // and the other values must keep matching the cases in finish().
  status = int(s);
  if (s == FILE_VERSION_OK)
    version = {v.major, v.minor, v.build};
}

void AppVersionData::publish()
{
  if (status == 0)
    *output = version;
}

bool AppVersionData::finish(uint32_t ms)
{
  switch (status)
  {
    case 0:
      ov_log("Read version %u.%u.%u of \"%s\" for %u.%03u seconds", version.major, version.minor, version.build,
        file.c_str(), ms / 1000, ms % 1000);
      return true;
    case 1: ov_log("Couldn't get version info size of %s, error %d", file.c_str(), error); break;
    case 2: ov_log("Couldn't get version info of %s, error %d", file.c_str(), error); break;
    default: ov_log("Couldn't get version from %s, error %d", file.c_str(), error); break;
  }
  return false;
}

namespace
{
// The user's autostart folder; empty when neither variable names one.
std::string autorun_folder()
{
  const char *config = getenv("XDG_CONFIG_HOME");
  const char *home = getenv("HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules demand, and HOME is
  // tried instead.
  if (config && config[0] == '/')
    return std::string(config) + "/autostart";
  if (home && home[0])
    return std::string(home) + "/.config/autostart";
  return std::string();
}
} // namespace

// Converts the texts and reads the environment on the caller's thread, so the worker depends on
// none of the caller's strings, which may be gone after a time-out.
AutorunData::AutorunData(const char16_t *n, const char16_t *c) : name(utf8(n)), command(utf8(c)), folder(autorun_folder())
{}

std::string AutorunData::description() const
{
  return std::string(command.empty() ? "delete" : "write") + " autorun key \"" + name + "\"";
}

namespace
{
// Desktop Entry rules: an argument with a reserved character goes in double
// quotes, inside which '"', '`', '$' and '\' take a backslash; '%' is doubled
// (a field code otherwise). The value itself then escapes '\' and the
// control characters.
std::string exec_argument(const std::string &arg)
{
  // An empty argument is quoted too, or it would vanish from the line. '%' isn't in the list, as
  // doubling is enough for it: 50% becomes 50%% without quotes.
  const bool quote = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out;
  if (quote)
    out += '"';
  for (char c : arg)
  {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
      out += '\\';
    out += c;
    if (c == '%')
      out += '%';
  }
  if (quote)
    out += '"';
  return out;
}

// The outer of two layers, applied after exec_argument. The argument C:\x is first quoted as
// "C:\\x", and its backslashes are then doubled again, giving "C:\\\\x" in the file.
std::string desktop_value(const std::string &text)
{
  std::string out;
  for (char c : text)
    switch (c)
    {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  return out;
}

// The inverse of desktop_value and of the Exec quoting: the arguments of
// an Exec value as written above.
std::vector<std::string> exec_arguments(const std::string &value)
{
  // The layers come off in reverse order, so the value escapes go first. An unknown escape yields
  // its second character, which also covers the doubled backslash; a lone backslash at the end is
  // kept.
  std::string exec;
  for (size_t i = 0; i < value.size(); i++)
  {
    if (value[i] != '\\' || i + 1 == value.size())
    {
      exec += value[i];
      continue;
    }
    const char c = value[++i];
    exec += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
  }
  std::vector<std::string> args;
  std::string arg;
  // inArg is separate from the text of arg so that a quoted empty argument "" still counts, while
  // several blanks in a row add nothing.
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < exec.size(); i++)
  {
    const char c = exec[i];
    // A backslash escapes only inside quotes, as exec_argument writes it. The value "C:\\\\x" 50%%
    // has become "C:\\x" 50%% by now and ends as the two arguments C:\x and 50%.
    if (quoted && c == '\\' && i + 1 < exec.size())
      arg += exec[++i];
    else if (c == '"')
      quoted = !quoted, inArg = true;
    else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
      arg += '%', i++, inArg = true;
    else if (c == ' ' && !quoted)
    {
      if (inArg)
        args.push_back(arg);
      arg.clear();
      inArg = false;
    }
    else
      arg += c, inArg = true;
  }
  if (inArg)
    args.push_back(arg);
  return args;
}

// The name becomes one file name inside the autostart folder, so a slash, which would lead to
// another folder, is refused along with the empty and dot names.
bool valid_entry_name(const std::string &name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
} // namespace

// Only the record's own copies are used here. Giving up doesn't cancel the work: after a time-out
// the worker may still write or delete the entry.
void AutorunData::call()
{
  const std::string path = folder + "/" + name + ".desktop";
  if (command.empty())
  {
    if (folder.empty() || !valid_entry_name(name))
    {
      error = EINVAL;
      status = 3;
    }
    else if (unlink(path.c_str()) != 0 && errno != ENOENT)
    {
      error = errno;
      status = 4;
    }
    return;
  }
  if (folder.empty() || !make_folders(folder.c_str()))
  {
    error = folder.empty() ? ENOENT : errno;
    status = 1;
    return;
  }
  std::string exec;
  // The command line is split and each argument quoted anew, because the quoting rules of an Exec
  // value differ from those of the command line given.
  for (const std::string &arg : split_shell_params(command.c_str()))
  {
    if (!exec.empty())
      exec += ' ';
    exec += exec_argument(arg);
  }
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + desktop_value(name) +
                            "\nExec=" + desktop_value(exec) + "\nX-GNOME-Autostart-enabled=true\n";
  // Beside the target, so that the rename stays within one file system and replaces the old entry
  // in one step. mkstemp fills in the six X's in place.
  std::string temp = path + ".XXXXXX";
  const int fd = valid_entry_name(name) ? mkstemp(temp.data()) : -1;
  if (fd < 0)
  {
    error = valid_entry_name(name) ? errno : EINVAL;
    status = 2;
    return;
  }
  // mkstemp creates the file for its owner only, hence the fchmod. The fsync comes before the
  // rename so that the final name doesn't lead to data that hasn't reached the disk.
  const bool written = write_all(fd, entry.data(), entry.size()) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // Saved before close(), which may change errno. If writing succeeded but the rename fails, the
  // rename's own errno is used instead.
  error = errno;
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0)
  {
    error = written ? errno : error;
    unlink(temp.c_str());
    status = 2;
  }
}

bool AutorunData::finish(uint32_t ms)
{
  switch (status)
  {
    case 0:
      ov_log("%s autorun \"%s\" for %u.%03u seconds", command.empty() ? "Deleted" : "Written", name.c_str(), ms / 1000,
        ms % 1000);
      return true;
    case 1: ov_log("Couldn't create key \"%s\", error %d", folder.c_str(), error); break;
    case 2: ov_log("Couldn't write \"%s\\%s\", error %d", folder.c_str(), name.c_str(), error); break;
    case 3: ov_log("Couldn't open key \"%s\", error %d", folder.c_str(), error); break;
    default: ov_log("Couldn't delete \"%s\\%s\", error %d", folder.c_str(), name.c_str(), error); break;
  }
  return false;
}

// stat follows links, so a link that leads nowhere counts as missing, and so does a path that
// can't be examined, for example for lack of permission.
void FileExistData::call()
{
  struct stat st;
  exists = stat(path.c_str(), &st) == 0;
}

bool FileExistData::finish(uint32_t ms)
{
  ov_log("Checked file %s %s for %u.%03u seconds", path.c_str(), exists ? "exist" : "not exist", ms / 1000, ms % 1000);
  // True means that the check was made in time, even for a missing file; the outcome itself goes
  // out through publish().
  return true;
}

// Closes only a module that was never handed over: publish() clears the field, so the usual delete
// after a call in time leaves the caller's module loaded.
LoadLibraryData::~LoadLibraryData()
{
  // Loaded after its caller gave up: nobody owns it.
  if (module)
    dlclose(module);
}

void LoadLibraryData::call() { module = os_dll_load(path.c_str()); }

void LoadLibraryData::publish()
{
  // The module the caller held before is closed even when the new load failed; the output is then
  // null.
  if (*output)
    dlclose(*output);
  *output = module;
  module = nullptr;
}

bool LoadLibraryData::finish(uint32_t ms)
{
  // Tests the output, since publish() has already cleared `module`. A library that wasn't found
  // still returns true, so callers must check the module as well.
  ov_log("%s library %s for %u.%03u seconds", *output ? "Loaded" : "Not found", path.c_str(), ms / 1000, ms % 1000);
  return true;
}

void ShellExecuteData::call()
{
  // Cleared first so that a failure which sets no errno is logged as error 0 and not with a stale
  // number.
  errno = 0;
  started = os_shell_execute("open", file.c_str(), parameters.c_str(), folder.c_str(), true);
  error = errno;
}

bool ShellExecuteData::finish(uint32_t ms)
{
  if (!started)
  {
    ov_log("Couldn't shell execute %s %s, error %d", file.c_str(), parameters.c_str(), error);
    return false;
  }
  ov_log("Shell executed %s %s for %u.%03u seconds", file.c_str(), parameters.c_str(), ms / 1000, ms % 1000);
  return true;
}

bool ov_file_exists_timed(const OvPath &path, bool &exists, uint32_t limit_ms)
{
  if (path.empty())
    return false;
  return ov_hangable_run(new FileExistData(path, &exists), limit_ms);
}

bool ov_file_version_timed(const OvPath &path, OvAppVersion &version, uint32_t limit_ms)
{
  return ov_hangable_run(new AppVersionData(path, &version), limit_ms);
}

bool ov_load_library_timed(const OvPath &path, void *&module, uint32_t limit_ms)
{
  if (path.empty())
    return false;
  return ov_hangable_run(new LoadLibraryData(path, &module), limit_ms);
}

bool ov_autorun_set(const char16_t *name, const char16_t *command, uint32_t limit_ms)
{
  // An empty command would delete the entry instead.
  if (!command || !command[0])
    return false;
  return ov_hangable_run(new AutorunData(name, command), limit_ms);
}

bool ov_autorun_remove(const char16_t *name, uint32_t limit_ms)
{
  return ov_hangable_run(new AutorunData(name, u""), limit_ms);
}

bool ov_autorun_read(const char *name, std::vector<std::string> &command)
{
  command.clear();
  const std::string folder = autorun_folder();
  if (folder.empty() || !name || !valid_entry_name(name))
    return false;
  const OvPath entry(folder + "/" + name + ".desktop");
  OvBytes bytes;
  if (!ov_file_exists(entry) || !ov_read_file(entry, bytes))
    return false;
  bool inEntry = false;
  // Only Exec lines below the exact header [Desktop Entry] count, as other groups may have their
  // own. If there are several, the last one wins.
  for (const std::string &line : ov_split(std::string(bytes.begin(), bytes.end()), '\n'))
  {
    if (!line.empty() && line[0] == '[')
      inEntry = line == "[Desktop Entry]";
    else if (inEntry && line.compare(0, 5, "Exec=") == 0)
      command = exec_arguments(line.substr(5));
  }
  return !command.empty();
}

bool ov_shell_execute_in_timed(const OvPath &file, const char *parameters, const OvPath &folder, int,
  uint32_t limit_ms)
{
  const std::string &f = file.text();
  // "/opt/my app" in quotes becomes /opt/my app. The size test keeps a single quote character from
  // serving as both ends, and a bare pair of quotes yields an empty path, refused below.
  const OvPath bare = f.size() >= 2 && f.front() == '"' && f.back() == '"' ? OvPath(f.substr(1, f.size() - 2)) : file;
  if (bare.empty())
    return false;
  // The current folder is looked up here, on the caller's thread, so a later change of folder
  // doesn't affect the call.
  return ov_hangable_run(
    new ShellExecuteData(bare, parameters ? parameters : "", folder.empty() ? ov_current_folder() : folder), limit_ms);
}

bool ov_shell_execute_timed(const char16_t *file, const char16_t *parameters, const char16_t *folder, int show,
  uint32_t limit_ms)
{
  return ov_shell_execute_in_timed(OvPath(utf8(file)), utf8(parameters).c_str(), OvPath(utf8(folder)), show, limit_ms);
}

namespace
{
// An empty `address` is the mark of failure: it is filled only when both the lookup and the
// conversion to text succeed, and finish() tests just that.
class HostLookupData final : public OvHangableCallData
{
public:
  HostLookupData(const char *name, const char *what_text, std::string *out) : host(name), what(what_text), output(out) {}

private:
  void call() override
  {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    char text[INET_ADDRSTRLEN];
    if (resolve_hostname(host.c_str(), reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) &&
        inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text)))
      address = text;
  }
  void publish() override { *output = address; }
  std::string description() const override { return "look up the " + what + " " + host; }
  bool finish(uint32_t) override
  {
    if (address.empty())
      ov_log("Couldn't resolve the %s %s", what.c_str(), host.c_str());
    return !address.empty();
  }

  std::string host, what, address;
  std::string *output;
};
} // namespace

bool ov_resolve_host_timed(const char *host, std::string &address, const char *what, uint32_t limit_ms)
{
  // Cleared before anything can fail, so the caller never keeps an older address after a false
  // result.
  address.clear();
  return host && *host && ov_hangable_run(new HostLookupData(host, what ? what : "host", &address), limit_ms);
}

// Counts taken entries without the lock, so the number is a snapshot. It includes calls whose
// callers are still waiting, not just abandoned ones.
int ov_hanging_thread_count()
{
  int n = 0;
  for (const std::atomic<OvHangableCallData *> &entry : hanging)
    n += entry.load() != nullptr;
  return n;
}

// Since _exit doesn't come back and skips the exit handlers, whatever must be saved or flushed has
// to be done before this call.
void ov_hanging_threads_exit(int exit_code)
{
  const int n = ov_hanging_thread_count();
  if (n == 0)
    return;
  ov_log("%d hanging threads left, leaving at once", n);
  _exit(exit_code);
}
