// Shell execution as an immediate job: posix_spawn with an argument vector.
#include <osApiWrappers/kvl_shellExecute.h>
#include <osApiWrappers/kvl_cpuJobs.h>
#include <osApiWrappers/kvl_spawn.h>
#include <util/kvl_log.h>
#include <util/kvl_string.h>
#include <util/kvl_unicode.h>

#include <errno.h>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Guards opener_program, which jobs may read on another thread while set_shell_open_program
// replaces it. get_opener returns a copy for the same reason.
std::mutex opener_mutex;
std::string opener_program = "xdg-open";

std::string get_opener()
{
  std::lock_guard<std::mutex> g(opener_mutex);
  return opener_program;
}

bool is_address(const std::string &file)
{
  // The rfind from position 0 tests the prefix alone, so "mailto:" further inside a name does not
  // make it an address.
  return file.find("://") != std::string::npos || file.rfind("mailto:", 0) == 0;
}

bool is_executable_file(const std::string &path)
{
  // The regular file test matters because a folder usually passes the X_OK check too.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}


// Reaps the child so that it never lingers as a zombie; the caller does not wait.
void reap_later(pid_t pid)
{
  // The pid is captured by value because the detached thread outlives this call. A signal can
  // break off the wait, so EINTR repeats it.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {}
  }).detach();
}


// Owns copies of the texts, since a queued job may run after the caller's strings are gone. It
// deletes itself on release and so must come from new.
class ShellExecuteJob : public cpujobs::IJob
{
public:
  ShellExecuteJob(std::string verb, std::string file, std::string params, std::string dir, bool *result) :
    verb(std::move(verb)), file(std::move(file)), params(std::move(params)), dir(std::move(dir)), result(result)
  {}
  const char *getJobName() override { return "ShellExecuteJob"; }
  void releaseJob() override { delete this; }

  void doJob() override
  {
    int err = run();
    if (result)
      *result = err == 0;
    if (err != 0)
    {
      logdbg("ShellExecute failed with code %d", err);
      // Set last, because writing the log may change errno.
      errno = err;
    }
  }

private:
  int run()
  {
    int err = 0;
    std::vector<std::string> args = shell_execute_arguments(file, params, dir, err);
    return args.empty() ? err : os_spawn_program(args, dir);
  }

  std::string verb, file, params, dir;
  bool *result; // null for a queued job: nobody waits for the outcome
};

// A null text passes, and so does one of exactly the limit.
bool field_fits(const char *s, const char *what)
{
  if (s && strlen(s) > size_t(SHELL_EXECUTE_FIELD_LIMIT))
  {
    logwarn("os_shell_execute: the %s text is longer than %d bytes, refused", what, SHELL_EXECUTE_FIELD_LIMIT);
    return false;
  }
  return true;
}

bool wide_fits(const char16_t *s, const char *what)
{
  // Each unit takes two bytes, so half as many units keeps the wide text within the same size in
  // memory.
  if (s && wide_strlen(s) > size_t(SHELL_EXECUTE_FIELD_LIMIT / 2))
  {
    logwarn("os_shell_execute: the %s text is longer than %d units, refused", what, SHELL_EXECUTE_FIELD_LIMIT / 2);
    return false;
  }
  return true;
}

std::string to_utf8(const char16_t *s)
{
  if (!s)
    return std::string();
  String out;
  const char *u = wide_to_utf8_string(out, s);
  return u ? std::string(u) : std::string();
}
} // namespace

// Builds the argument vector in one of two forms: the program followed by its split parameters, or
// the opener followed by the file or address, in which case params are not used. An empty result
// means failure, with the reason in error; on success error is left untouched.
std::vector<std::string> shell_execute_arguments(const std::string &file, const std::string &params, const std::string &dir,
  int &error)
{
  std::vector<std::string> args;
  std::string program = is_address(file) ? std::string() : find_program(file);
  // A bare name not found through PATH is tried in the given folder: "tool" with "/opt/x" becomes
  // "/opt/x/tool". A name with a slash is not joined here.
  if (program.empty() && !dir.empty() && file.find('/') == std::string::npos && is_executable_file(dir + "/" + file))
    program = dir + "/" + file;
  if (!program.empty())
  {
    args.push_back(program);
    for (std::string &a : split_shell_params(params.c_str()))
      args.push_back(std::move(a));
    return args;
  }
  struct stat st;
  // The stat below runs in this process's own folder, so a relative file is joined to dir first:
  // "a.txt" with "/data" gives "/data/a.txt".
  const std::string local = (file[0] == '/' || dir.empty()) ? file : dir + "/" + file;
  const std::string opener = find_program(get_opener());
  if ((!is_address(file) && stat(local.c_str(), &st) != 0) || opener.empty())
  {
    error = ENOENT;
    return args;
  }
  args = {opener, is_address(file) ? file : local};
  return args;
}

// Returns 0 or an errno value and does not wait for the program to end.
int os_spawn_program(const std::vector<std::string> &args, const std::string &dir)
{
  if (args.empty() || args[0].empty())
    return EINVAL;
  std::vector<char *> argv;
  // The pointers borrow from args, which must stay unchanged until os_spawn returns. The cast only
  // fits the argv type.
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup;
  setup.folder = dir.c_str();
  pid_t pid;
  const int err = os_spawn(pid, argv.data(), setup);
  if (err == 0)
    reap_later(pid);
  return err;
}

// A name with a slash is checked as it stands; a bare one is looked up in the PATH folders in
// order, and the first executable match wins. Returns an empty string when there is none.
std::string find_program(const std::string &file)
{
  if (file.find('/') != std::string::npos)
    return is_executable_file(file) ? file : std::string();
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t pos = 0; pos <= dirs.size();)
  {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos)
      end = dirs.size();
    std::string candidate = dirs.substr(pos, end - pos) + "/" + file;
    // An empty PATH entry has end equal to pos and is skipped; otherwise its candidate would be
    // "/" plus the name. After the last entry pos becomes size + 1, which ends the loop.
    if (end > pos && is_executable_file(candidate))
      return candidate;
    pos = end + 1;
  }
  return std::string();
}

// Splits at blanks outside quotes. A backslash before a quote gives a plain quote, and other
// backslashes are kept: a "b c" \"d yields three arguments, a, b c and "d. An unclosed quote runs
// to the end of the text.
std::vector<std::string> split_shell_params(const char *params)
{
  std::vector<std::string> out;
  if (!params)
    return out;
  std::string cur;
  bool inArg = false, quoted = false;
  for (const char *p = params; *p; p++)
  {
    char c = *p;
    if (c == '\\' && p[1] == '"')
    {
      cur += '"';
      p++;
      inArg = true;
    }
    else if (c == '"')
    {
      quoted = !quoted;
      inArg = true;
    }
    else if ((c == ' ' || c == '\t') && !quoted)
    {
      // inArg, not the length of cur, decides: a pair of quotes with nothing between gives an
      // empty argument, while a run of blanks gives none.
      if (inArg)
        out.push_back(std::move(cur));
      // After the move the string's content is unspecified, so it is cleared before reuse.
      cur.clear();
      inArg = false;
    }
    else
    {
      cur += c;
      inArg = true;
    }
  }
  if (inArg)
    out.push_back(std::move(cur));
  return out;
}

namespace
{
// Runs here when the job system is not started or the caller waits;
// otherwise the "WinShellExecute" manager runs it and the answer only says
// that it was queued (the manager logs a failed start).
bool run_shell_job(const char *verb, const char *file, const char *params, const char *dir, bool wait)
{
  if (!file || !*file)
  {
    logwarn("os_shell_execute: no file given");
    return false;
  }
  bool ok = false;
  bool queue = !wait && cpujobs::is_inited();
  // The job may write to ok only when it runs inside this call; a queued job could outlive this
  // stack frame, so it gets null.
  auto *job = new ShellExecuteJob(verb ? verb : "", file, params ? params : "", dir ? dir : "", queue ? nullptr : &ok);
  if (!queue)
  {
    cpujobs::add_job(cpujobs::COREID_IMMEDIATE, job, false, true);
    return ok;
  }
  if (cpujobs::add_job(get_win_execute_mgr_id(), job, false, true))
    return true;
  // The manager did not take the job, so it is still owned here.
  delete job;
  return false;
}
} // namespace

bool os_shell_execute(const char *verb, const char *file, const char *params, const char *dir, bool wait, bool)
{
  if (!field_fits(verb, "verb") || !field_fits(file, "file") || !field_fits(params, "parameter") || !field_fits(dir, "folder"))
    return false;
  return run_shell_job(verb, file, params, dir, wait);
}

bool os_shell_execute_w(const char16_t *verb, const char16_t *file, const char16_t *params, const char16_t *dir, bool wait,
  bool)
{
  if (!wide_fits(verb, "verb") || !wide_fits(file, "file") || !wide_fits(params, "parameter") || !wide_fits(dir, "folder"))
    return false;
  // These strings live until run_shell_job returns, and the job makes its own copies. A null text
  // becomes an empty one, so a null file is refused there.
  std::string v = to_utf8(verb), f = to_utf8(file), p = to_utf8(params), d = to_utf8(dir);
  return run_shell_job(v.c_str(), f.c_str(), p.c_str(), d.c_str(), wait);
}

// Null brings back the default. A queued job asks for the opener when it runs, so a change also
// reaches jobs that are still waiting.
void set_shell_open_program(const char *path)
{
  std::lock_guard<std::mutex> g(opener_mutex);
  opener_program = path ? path : "xdg-open";
}
