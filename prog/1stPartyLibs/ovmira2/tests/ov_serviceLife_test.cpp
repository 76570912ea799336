// The services the tests start never outlive what started them: nginx with
// its workers, the paced web server and the online-service stand-in end
// with everything under them when they are stopped, when their wrapper is
// killed outright, and when the program that started them is.
#include <testServices.h>
#include <ov_httpTestKit.h>

#include <gtest/gtest.h>

namespace
{
struct LifeService
{
  const char *name;
  // The command, given a folder for its files; its state file is
  // <folder>/state.json.
  std::vector<std::string> (*command)(const std::string &folder, const OvService &stand_in);
  // Processes it runs under its wrapper (nginx's master and worker).
  size_t helpers;
};

const LifeService LIFE_SERVICES[] = {
  {"nginx",
    [](const std::string &folder, const OvService &stand_in) -> std::vector<std::string> {
      return {"python3", KV_TOOLS_DIR "/testnet/nginx.py", "--root", folder, "--certs", stand_in.certs, "--state",
        folder + "/state.json", "--timeout", "60"};
    },
    2},
  {"the paced server",
    [](const std::string &folder, const OvService &) -> std::vector<std::string> {
      return {"python3", KV_TOOLS_DIR "/testnet/paced_http.py", "--root", folder, "--rate", "1000", "--state",
        folder + "/state.json", "--timeout", "60"};
    },
    0},
  {"the online-service stand-in",
    [](const std::string &folder, const OvService &stand_in) -> std::vector<std::string> {
      return {"python3", KV_TOOLS_DIR "/ovservice/ovservice.py", "--state", folder + "/state.json", "--certs",
        stand_in.certs, "--timeout", "60"};
    },
    0},
};

enum class LifeEnding
{
  STOPPED,        // kv_stop_child on the wrapper
  WRAPPER_KILLED, // SIGKILL to the wrapper alone
  STARTER_KILLED, // SIGKILL to the program that started the wrapper
};
const struct
{
  const char *name;
  LifeEnding ending;
} LIFE_ENDINGS[] = {
  {"stopped", LifeEnding::STOPPED},
  {"its wrapper killed", LifeEnding::WRAPPER_KILLED},
  {"its starter killed", LifeEnding::STARTER_KILLED},
};
} // namespace

TEST(ServiceLife, NothingAServiceRunsOutlivesItsWrapperOrItsStarter)
{
  const OvService *stand_in = ov_service();
  ASSERT_NE(stand_in, nullptr);
  for (const LifeService &service : LIFE_SERVICES)
    for (const auto &ending : LIFE_ENDINGS)
    {
      SCOPED_TRACE(std::string(service.name) + ", " + ending.name);
      const std::string folder = ov_make_temp_folder("servicelife");
      std::vector<std::string> command = service.command(folder, *stand_in);
      // The starter is a shell that starts the wrapper and waits for it.
      if (ending.ending == LifeEnding::STARTER_KILLED)
        command.insert(command.begin(), {"sh", "-c", "\"$@\" & wait", "sh"});
      KvChildOptions quiet;
      quiet.out = KV_CHILD_NULL;
      const pid_t started = kv_start_child(command, quiet);
      ASSERT_GT(started, 0);
      ASSERT_FALSE(ov_wait_state(folder + "/state.json").empty()) << "did not start";
      std::vector<KvProcess> watched = kv_descendants(started);
      if (ending.ending != LifeEnding::STARTER_KILLED)
        watched.push_back(kv_process(started));
      EXPECT_GE(watched.size(), 1 + service.helpers);
      switch (ending.ending)
      {
        case LifeEnding::STOPPED: kv_stop_child(started); break;
        case LifeEnding::WRAPPER_KILLED:
        case LifeEnding::STARTER_KILLED:
          kill(started, SIGKILL);
          waitpid(started, nullptr, 0);
          break;
      }
      // nginx's graceful stop takes up to 5 s.
      for (const KvProcess &left : kv_still_running(watched, 10000))
      {
        ADD_FAILURE() << "process " << left.pid << " still runs";
        kill(left.pid, SIGKILL);
      }
      kv_stop_child(started);
      (void)!system(("rm -rf '" + folder + "'").c_str());
    }
}
