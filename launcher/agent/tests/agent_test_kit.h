// What the agent's tests share: a home of their own (the data, config and
// runtime folders in a temporary tree), game folders with a fake launcher
// that registers itself as a launcher does and records how it is started,
// a clock the test steps, scripted message boxes, and the agent on the
// message loop with its services.
#pragma once

#include "agent_clock.h"
#include "agent_config.h"
#include "agent_settings.h"
#include "agent_tray.h"
#include "program_start.h"
#include "updater_agent.h"

#include <message_box_provider.h>
#include <tempDir.h>

#include <atomic>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

#ifndef KV_FAKE_LAUNCHER
#error KV_FAKE_LAUNCHER names the fake launcher program
#endif

// The user's folders point into a temporary tree while it lives.
class AgentHome
{
public:
  AgentHome();
  ~AgentHome();
  AgentHome(const AgentHome &) = delete;
  AgentHome &operator=(const AgentHome &) = delete;

  std::string at(const std::string &relative) const { return dir.file(relative); }
  std::string targetsFolder() const { return at("data/Brannoc/TessAgent/targets"); }
  std::string settingsFile() const { return at("data/Brannoc/TessAgent/jnagent.blk"); }
  std::string autostartEntry() const { return at("config/autostart/Brannoc.Net Updater.desktop"); }
  // The target files, in name order.
  std::vector<std::string> targetFiles() const;

  TempDir dir{"kv_agent"};
};

// A game installation: its folder (made), with a copy of the fake launcher
// as "launcher" (and "launcher.png" beside it) unless told otherwise.
struct FakeGame
{
  FakeGame(const AgentHome &home, const std::string &name, bool with_launcher = true);

  // Registers the folder as its launcher would; "-" for an empty text.
  bool registerTarget(const std::string &project, const std::string &tag = "-", const std::string &params = "-",
    const std::string &launcher_id = "-") const;
  // Registers another game's folder with this launcher as its program.
  bool registerFolder(const std::string &game_folder, const std::string &project, const std::string &launcher_id) const;
  // The self-updater beside the launcher: another copy of the fake launcher.
  void addSelfUpdater() const;
  // "<project>.ovp", a package description of that version.
  void writeOvp(const std::string &project, const std::string &version) const;
  // "launcherr.dat" with the members given (name, bytes).
  void writeArchive(const std::vector<std::pair<std::string, std::string>> &members) const;
  // "ovpmaster.blk" naming a host (with its port) and fallback hosts.
  void writeOverride(const std::string &host, const std::vector<std::string> &fallback = {}) const;
  // The lines a fake program recorded: the folder, then its arguments.
  std::vector<std::vector<std::string>> runs(const char *program = "launcher") const;

  std::string folder, launcher;
};

// A clock that moves only when the test says so. The agent reads it on its
// request threads too, while the test moves it.
class TestClock final : public IAgentClock
{
public:
  uint64_t monotonicMs() override { return ms; }
  int64_t unixSeconds() override { return unix; }
  void advance(uint64_t by_ms)
  {
    ms += by_ms;
    unix += int64_t(by_ms / 1000);
  }
  std::atomic<uint64_t> ms{1000000};
  std::atomic<int64_t> unix{1781625600};
};

// Message boxes answered from a script, each question recorded.
class ScriptedBoxes
{
public:
  ScriptedBoxes();
  ~ScriptedBoxes();
  // The answers of the next boxes, in order; then OK.
  std::vector<MessageBoxButton> answers;
  struct Asked
  {
    std::string text, caption;
    int buttons, icon;
    bool topmost;
  };
  std::vector<Asked> asked;
};

// Copies of sleep(1) started from folders (a game, programs of a game),
// killed when the object goes.
class SleepingPrograms
{
public:
  ~SleepingPrograms() { stopAll(); }
  // The process id, or -1.
  pid_t start(const std::string &program);
  void stopAll();

private:
  std::vector<pid_t> pids;
};

// Starts `args` with this process's environment less its display and
// session bus, plus `extra_env`; its standard output goes to `output`, its
// errors nowhere; in a process group of its own when asked. -1 when it
// could not start.
pid_t spawn_with_output(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
  const std::string &output, bool own_group);

// Dispatches what the loop holds now (posted messages, due timers) until it
// holds nothing more.
void pump_loop();

// The agent with the system's starter, a recorded tray, the test's clock
// and the given deployment; the loop is opened for it.
class AgentRun
{
public:
  explicit AgentRun(const AgentDeployment &deployment);
  ~AgentRun();
  AgentRun(const AgentRun &) = delete;
  AgentRun &operator=(const AgentRun &) = delete;

  // Makes the agent and its window.
  bool start();
  // One 5-second check step.
  void tick();
  UpdaterAgent &agent() { return *updater; }

  AgentSettings settings;
  AgentDeployment deployment;
  TestClock clock;
  SpawnProgramStarter starter{PROGRAM_START_LIMIT_MS};
  RecordedTray tray;
  std::unique_ptr<UpdaterAgent> updater;
};

class UdpReceiver;
// The statistics server of every agent in this test program (the statsd
// client starts once per process, with the first metric).
UdpReceiver &agent_test_statsd();
// The metric lines that arrived since the last call, without their prefix.
std::vector<std::string> agent_test_metrics(int quiet_ms = 300);

// A deployment for tests that ask no service: a package server on the
// loopback where nobody listens.
AgentDeployment offline_deployment();
// The online-service stand-in as the package server (started on first use).
AgentDeployment service_deployment();
