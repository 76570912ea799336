// The launcher as the self-updater meets it, for the tests: it lives in
// the launcher folder as "launcher", resolves a deployment journal first as
// every start of the launcher does, records each start in
// "launcher_runs.txt" (its arguments and the pass-through tokens of its
// environment), and, unless started with -dontrunbootrel or after a failed
// self-update, starts "brannoc_downloader" with the launcher's command line
// (-appid launcherZip, -localversion from "version.txt", -execpath launcher,
// -notify_user_about_failure, -conditional_gui_app_restart; -background
// first when it has it). While that runs it quits, as the launcher in
// background mode does, as soon as the restart request appears: it deletes
// the request and ends. It writes the updater's id to "updater.pid" and,
// when it saw the updater end, its exit code to "updater.exit".
//
// "--resolve-only" stops after the journal (waiting for a post-install
// instance it had to start). Every run ends within a minute.
#include "child_spawn.h"

#include <deployJournal.h>
#include <passThroughTokens.h>

#include <ov_file.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
constexpr int POLL_MS = 20;
constexpr int LIFETIME_MS = 60000;

std::string folder;

std::string inFolder(const char *name) { return folder + "/" + name; }

bool exists(const char *name) { return access(inFolder(name).c_str(), F_OK) == 0; }

void appendLine(const char *name, const std::string &line)
{
  if (FILE *f = fopen(inFolder(name).c_str(), "a"))
  {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

void writeFile(const char *name, const std::string &text)
{
  if (FILE *f = fopen(inFolder(name).c_str(), "w"))
  {
    fputs(text.c_str(), f);
    fclose(f);
  }
}

std::string readLine(const char *name)
{
  std::string line;
  if (FILE *f = fopen(inFolder(name).c_str(), "r"))
  {
    char buf[256] = "";
    if (fgets(buf, sizeof(buf), f))
      line = buf;
    fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

pid_t spawn(const std::vector<std::string> &args) { return spawn_child(args, folder, false); }

int waitFor(pid_t pid)
{
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool hasArg(int argc, char **argv, const char *arg)
{
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], arg) == 0)
      return true;
  return false;
}
} // namespace

int main(int argc, char **argv)
{
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return 3;
  folder.assign(exe, size_t(n));
  folder = folder.substr(0, folder.rfind('/'));

  DeployLock lock;
  const JournalResolution resolution = resolve_deploy_journal(OvPath(folder), lock, 10000);
  lock.release();
  if (resolution == JournalResolution::PostInstallDue)
  {
    const pid_t post = spawn({inFolder("brannoc_downloader"), "-postinstall", "-no_gui_app"});
    if (post > 0 && hasArg(argc, argv, "--resolve-only"))
      waitFor(post);
  }
  if (hasArg(argc, argv, "--resolve-only"))
    return 0;

  std::string run;
  for (int i = 1; i < argc; i++)
    run += std::string(i > 1 ? " " : "") + argv[i];
  const char *viewer = getenv(VIEWER_ID_ENV), *token = getenv(ONETIME_TOKEN_ENV);
  run += std::string(" | viewer=") + (viewer ? viewer : "") + " token=" + (token ? token : "");
  appendLine("launcher_runs.txt", run);
  if (hasArg(argc, argv, "-dontrunbootrel"))
    return 0;
  if (exists("bootrel.failed"))
  {
    unlink(inFolder("bootrel.failed").c_str());
    return 0;
  }

  std::vector<std::string> updater = {inFolder("brannoc_downloader")};
  if (hasArg(argc, argv, "-background"))
    updater.push_back("-background");
  for (const char *a : {"-appid", "launcherZip", "-localversion"})
    updater.push_back(a);
  updater.push_back(readLine("version.txt"));
  for (const char *a : {"-execpath", "launcher", "-notify_user_about_failure", "-conditional_gui_app_restart"})
    updater.push_back(a);
  const pid_t pid = spawn(updater);
  if (pid <= 0)
    return 4;
  writeFile("updater.pid", std::to_string(pid) + "\n");
  for (int waited = 0; waited < LIFETIME_MS; waited += POLL_MS)
  {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
    {
      writeFile("updater.exit", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + "\n");
      return 0;
    }
    if (exists("launcher_restart.rq"))
    {
      unlink(inFolder("launcher_restart.rq").c_str());
      return 0;
    }
    usleep(POLL_MS * 1000);
  }
  return 5;
}
