// One agent per user: where the lock lives, and what stands at its name
// before the agent comes.
#include "agent_folders.h"
#include "agent_instance.h"
#include "agent_test_kit.h"

#include <wholeFile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace
{
// Tests the choice of the lock's path and the taking of the lock there. agent_lock_path is asked
// under different values of XDG_RUNTIME_DIR and must fall back to a folder in the agent's data
// when the runtime folder does not qualify. take_instance_lock is then run against different
// things already standing at the path. The fixture keeps the descriptors it gets in held, so a
// lock stays taken while the test asks for it a second time, and TearDown closes them.
bool is_own_regular_file(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

class AgentInstance : public ::testing::Test
{
protected:
  void TearDown() override
  {
    for (int fd : held)
      close(fd);
  }
  // 0 or the code of another instance; a lock taken stays held.
  int take(const std::string &path)
  {
    int fd = -1;
    const int result = take_instance_lock(path, fd);
    if (fd >= 0)
      held.push_back(fd);
    // A descriptor must come back exactly when the lock was taken at a real path. A refusal that
    // still handed one out would fail here, and so would a success without one.
    EXPECT_EQ(fd >= 0, result == 0 && !path.empty()) << path;
    return result;
  }
  AgentHome home;
  std::vector<int> held;
};
} // namespace

TEST_F(AgentInstance, TheLockLivesInAFolderOnlyTheUserMayWriteTo)
{
  // The data folder as a umask of 002 makes it: the lock's own folder in it
  // is still the user's alone.
  const std::string data = home.at("data/Brannoc/TessAgent/instance/jnagent.lock");
  ASSERT_FALSE(agentDataFolder().empty());
  chmod(agentDataFolder().c_str(), 0775);
  // The umask cuts the mode given to mkdir, so the chmod after it is what really opens the folder
  // to everyone.
  mkdir(home.at("open").c_str(), 0777);
  chmod(home.at("open").c_str(), 0777);
  // The link leads to the same runtime folder that the first case accepts, so its refusal comes
  // from the link and not from the folder behind it.
  symlink(home.at("runtime").c_str(), home.at("linked").c_str());
  struct Case
  {
    const char *runtime; // relative to the home; null: unset
    std::string lock;
  } cases[] = {
    {"runtime", home.at("runtime/jnagent.lock")},
    {nullptr, data},
    {"open", data},
    {"linked", data},
    {"missing", data},
  };
  for (const Case &c : cases)
  {
    if (c.runtime)
      setenv("XDG_RUNTIME_DIR", home.at(c.runtime).c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(agent_lock_path(), c.lock) << (c.runtime ? c.runtime : "unset");
  }
  struct stat st;
  ASSERT_EQ(stat(home.at("data/Brannoc/TessAgent/instance").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a runtime folder of another user";
  // Only root can give a folder away. The path accepted in the first case must now fall back to
  // the data folder, since nothing but the owner has changed.
  chown(home.at("runtime").c_str(), 65534, 65534);
  setenv("XDG_RUNTIME_DIR", home.at("runtime").c_str(), 1);
  EXPECT_EQ(agent_lock_path(), data);
}

TEST_F(AgentInstance, WhatIsNoLockFileOfTheUserIsReplacedAndTheLockHeldOnce)
{
  const std::string outside = home.dir.write("outside.txt", "keep");
  const bool root = geteuid() == 0;
  struct Case
  {
    const char *name;
    std::function<void(const std::string &)> make;
    int result;
  } cases[] = {
    {"nothing", [](const std::string &) {}, 0},
    {"an old lock file", [](const std::string &p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }, 0},
    {"a dangling link", [&](const std::string &p) { symlink(home.at("nowhere").c_str(), p.c_str()); }, 0},
    {"a link to a file", [&](const std::string &p) { symlink(outside.c_str(), p.c_str()); }, 0},
    {"a pipe", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, 0},
    {"another user's file", [&](const std::string &p) {
       // Without root the file can't change its owner, so mode 0 stands in: the file is still the
       // user's but can't be opened for writing.
       close(open(p.c_str(), O_CREAT | O_WRONLY, 0600));
       if (root)
         chown(p.c_str(), 65534, 65534);
       else
         chmod(p.c_str(), 0);
     }, 0},
    {"a folder with a file", [](const std::string &p) {
       // The file inside keeps the folder from being removed by a plain rmdir, so the path can't
       // be freed and the lock is refused.
       mkdir(p.c_str(), 0700);
       close(open((p + "/x").c_str(), O_CREAT | O_WRONLY, 0600));
     }, INSTANCE_ERROR_ACCESS_DENIED},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    const std::string folder = home.at("lock" + std::to_string(n++));
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/jnagent.lock";
    c.make(path);
    EXPECT_EQ(take(path), c.result) << c.name;
    if (c.result != 0)
      continue;
    EXPECT_TRUE(is_own_regular_file(path)) << c.name;
    // The first holds it: a second agent finds it taken.
    EXPECT_EQ(take(path), INSTANCE_ERROR_ALREADY_EXISTS) << c.name;
  }
  // Replacing a link must not touch what it points to: the target is still a regular file with its
  // old text.
  EXPECT_TRUE(is_own_regular_file(outside));
  EXPECT_EQ(read_file(outside), "keep");
}
