// kill -9 during an update: after every step of the deployment and of the
// post-install work (the test build's hook), and at random times during an
// update of a few hundred files. After the next start of the launcher,
// which resolves the journal first, the tree is exactly the old one or the
// new one, modes too, and the launcher's next cycle brings the new one.
#include "program_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace std::chrono_literals;

namespace
{
struct Versions
{
  TreeSpec installed, archive;
};

Versions smallUpdate()
{
  Versions v;
  v.installed = {{"version.txt", {"1.0\n"}}, {"launcherr.dat", {"ui 1.0"}}, {"lib/engine.so", {"engine 1.0", 0755}},
    {"same.txt", {"same"}}, {"old/a.txt", {"old"}}, {"old/b/c.txt", {"older"}}, {"keep.txt", {"kept"}}};
  v.archive = {{"version.txt", {"2.0\n"}}, {"launcherr.dat", {"ui 2.0"}}, {"lib/engine.so", {"engine 2.0", 0700}},
    {"same.txt", {"same"}}, {"new/deep/n.txt", {"new"}}, {"tools/t.sh", {"#!/bin/sh\n", 0644}},
    {"package.blk", {"executables{ e:t=\"tools/t.sh\" }\nremove{ r:t=\"/old\" }\n"}}, {".delete", {"keep.txt\n"}}};
  return v;
}

// Many small files: a fifth changed, some new, some removed.
Versions manyFiles(int count)
{
  Versions v;
  v.installed["version.txt"] = {"1.0\n"};
  v.archive["version.txt"] = {"2.0\n"};
  for (int i = 0; i < count; i++)
  {
    const std::string name = "data/" + std::to_string(i % 17) + "/file" + std::to_string(i) + ".bin";
    const std::string content = "file " + std::to_string(i) + std::string(size_t(i % 700), 'x');
    v.installed[name] = {content};
    if (i % 10 != 9)
      v.archive[name] = {i % 5 == 0 ? content + " changed" : content, i % 7 == 0 ? 0755u : 0644u};
  }
  for (int i = 0; i < count / 10; i++)
    v.archive["added/" + std::to_string(i % 3) + "/new" + std::to_string(i) + ".bin"] = {"new " + std::to_string(i)};
  v.archive["package.blk"] = {"remove{ r:t=\"data/*/file*9.bin\" }\n"};
  return v;
}

class BootrelKills : public ProgramTest
{
protected:
  std::unique_ptr<ProgramFolder> folderOf(const Versions &v)
  {
    auto f = std::make_unique<ProgramFolder>(*svc, KV_BOOTREL_TEST_PROGRAM);
    write_tree(f->folder, v.installed);
    if (archive.empty())
    {
      archive = make_update_archive(scratch.path, "update.zip", v.archive);
      EXPECT_FALSE(archive.empty());
      f->publish(archive, "2.0", "127.0.0.3");
    }
    return f;
  }
  // The trees before and after a whole update, and the steps it went through.
  void reference(const Versions &v, std::vector<std::string> *steps, std::chrono::milliseconds *took)
  {
    auto f = folderOf(v);
    oldTree = installed_tree(f->folder);
    const std::string log = scratch.file("steps.txt");
    remove(log.c_str());
    env.set("BOOTREL_TEST_STEP_LOG", log);
    const auto start = std::chrono::steady_clock::now();
    f->run({});
    if (took)
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    unsetenv("BOOTREL_TEST_STEP_LOG");
    newTree = installed_tree(f->folder);
    ASSERT_NE(oldTree, newTree);
    ASSERT_EQ(f->runs().size(), 2u);
    if (steps)
      for (const std::string &line : ov_split(read_file(log), '\n'))
        if (!line.empty())
          steps->push_back(line.substr(0, line.find(' ')) + ":" + line.substr(line.find(' ') + 1));
  }
  // The next start of the launcher resolves what the kill left; the tree is
  // then old or new, and a whole cycle makes it new.
  void checkNextStart(ProgramFolder &f, const std::string &what)
  {
    f.run({"--resolve-only"});
    const TreeSnapshot now = installed_tree(f.folder);
    EXPECT_TRUE(now == oldTree || now == newTree)
      << what << "\nagainst the old tree:\n" << tree_difference(now, oldTree) << "against the new tree:\n"
      << tree_difference(now, newTree);
    EXPECT_FALSE(f.has("update/deploy.journal")) << what;
    f.run({});
    EXPECT_EQ(installed_tree(f.folder), newTree) << what << "\n" << tree_difference(installed_tree(f.folder), newTree);
  }

  TempDir scratch{"bootrel_kills"};
  std::string archive;
  TreeSnapshot oldTree, newTree;
};

void killAfterEach(BootrelKills &t, const std::vector<std::string> &steps, size_t first, size_t last,
  const std::function<std::unique_ptr<ProgramFolder>()> &make, const std::function<void(ProgramFolder &, const std::string &)> &check)
{
  for (size_t i = first; i < last && i < steps.size(); i++)
  {
    auto f = make();
    setenv("BOOTREL_TEST_KILL_AFTER", steps[i].c_str(), 1);
    f->run({});
    unsetenv("BOOTREL_TEST_KILL_AFTER");
    check(*f, "killed after " + steps[i]);
  }
}
} // namespace

TEST_F(BootrelKills, AKillAfterAnyStepOfTheDeploymentLeavesTheOldOrTheNewTree)
{
  const Versions v = smallUpdate();
  std::vector<std::string> steps;
  reference(v, &steps, nullptr);
  ASSERT_GE(steps.size(), 10u);
  // The deployment's steps: from the extracted archive to the placed manifest.
  const auto placed = std::find(steps.begin(), steps.end(), "placed:1");
  ASSERT_NE(placed, steps.end());
  killAfterEach(*this, steps, 0, size_t(placed - steps.begin()) + 1, [&] { return folderOf(v); },
    [&](ProgramFolder &f, const std::string &what) { checkNextStart(f, what); });
}

TEST_F(BootrelKills, AKillAfterAnyStepOfThePostInstallWorkIsFinishedByTheNextStart)
{
  const Versions v = smallUpdate();
  std::vector<std::string> steps;
  reference(v, &steps, nullptr);
  const auto placed = std::find(steps.begin(), steps.end(), "placed:1");
  ASSERT_NE(placed, steps.end());
  killAfterEach(*this, steps, size_t(placed - steps.begin()) + 1, steps.size(), [&] { return folderOf(v); },
    [&](ProgramFolder &f, const std::string &what) {
      f.run({"--resolve-only"});
      EXPECT_EQ(installed_tree(f.folder), newTree) << what << "\n" << tree_difference(installed_tree(f.folder), newTree);
      EXPECT_FALSE(f.has("update/deploy.journal")) << what;
      EXPECT_FALSE(f.has("package.blk")) << what;
    });
}

TEST_F(BootrelKills, KillsAtRandomTimesDuringAnUpdateOfManyFiles)
{
  const Versions v = manyFiles(300);
  std::chrono::milliseconds took{0};
  reference(v, nullptr, &took);
  std::mt19937 random(20240617);
  std::uniform_int_distribution<int> when(0, int(took.count()));
  for (int kill = 0; kill < 6; kill++)
  {
    auto f = folderOf(v);
    const std::chrono::milliseconds after(when(random));
    f->runKilled(after);
    checkNextStart(*f, "killed " + std::to_string(after.count()) + " ms after the start");
  }
}
