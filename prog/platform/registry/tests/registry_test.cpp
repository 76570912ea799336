/*
 * Exercises the registry through its public calls and, below them, its file text through the
 * parser and serializer. The fixture points the configuration folder at a temporary one, so tests
 * can read or damage the stored file between calls. Two tests fork real processes, which inherit
 * that setting and so share one file: one looks for lost updates, the other for torn files after a
 * kill. The last replays saved fuzz inputs.
 */
#include "registryFuzzEntry.h"

#include <registry.h>
#include <registryFile.h>

#include <fuzzCorpus.h>
#include <tempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{
const uint32_t HKCU = REGISTRY_CURRENT_USER;

// Each test gets a configuration folder of its own.
class RegistryTest : public ::testing::Test
{
protected:
  RegistryTest()
  {
    // The members are initialised before this body runs, so the path is ready; forked children
    // inherit the variable.
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }

  std::string file() const { return registry_folder() + "/HKEY_CURRENT_USER"; }
  std::string read(const std::string &name) const
  {
    // A file that cannot be opened reads as an empty string, which the parser rejects.
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string &name, const std::string &text) const
  {
    EXPECT_EQ(system(("mkdir -p " + registry_folder()).c_str()), 0);
    std::ofstream(name, std::ios::binary) << text;
  }

  // Must stay declared before `folder`, which refers into it: members are initialised in
  // declaration order.
  TempDir tree{"registry_test"};
  const std::string &folder = tree.path;
};

TEST_F(RegistryTest, KeysAndValues)
{
  std::string s;
  uint32_t n = 0;
  EXPECT_FALSE(registry_key_exists(HKCU, "Software\\Korvel"));
  EXPECT_TRUE(registry_key_exists(HKCU, "")) << "the root always exists";
  ASSERT_TRUE(registry_set_string(HKCU, "Software\\Korvel\\Launcher", "Path", "C:\\Игры\\x y%"));
  EXPECT_TRUE(registry_key_exists(HKCU, "SOFTWARE\\korvel")) << "parents are made, case is ignored";
  // The trailing backslash makes an empty last part, which a cleaned path drops.
  EXPECT_TRUE(registry_get_string(HKCU, "software\\KORVEL\\launcher\\", "path", s));
  EXPECT_EQ(s, "C:\\Игры\\x y%");
  EXPECT_FALSE(registry_get_dword(HKCU, "Software\\Korvel\\Launcher", "Path", n)) << "a string is no number";

  // 2147483649 does not fit a signed 32-bit number, so a signed conversion on the way would show.
  ASSERT_TRUE(registry_set_dword(HKCU, "Software\\Korvel\\Launcher", "Count", 0x80000001u));
  EXPECT_TRUE(registry_get_dword(HKCU, "Software\\Korvel\\Launcher", "COUNT", n));
  EXPECT_EQ(n, 0x80000001u);
  EXPECT_FALSE(registry_get_string(HKCU, "Software\\Korvel\\Launcher", "Count", s));

  EXPECT_FALSE(registry_value_exists(HKCU, "Software\\Korvel\\Launcher", ""));
  ASSERT_TRUE(registry_set_string(HKCU, "Software\\Korvel\\Launcher", "", ""));
  EXPECT_TRUE(registry_value_exists(HKCU, "Software\\Korvel\\Launcher", "")) << "the default value";

  EXPECT_TRUE(registry_delete_value(HKCU, "Software\\Korvel\\Launcher", "count"));
  EXPECT_FALSE(registry_delete_value(HKCU, "Software\\Korvel\\Launcher", "count"));
  // '!' sorts before the backslash, so in folded order this key lies between "software\korvel" and
  // "software\korvel\launcher". Deleting by bare prefix would take it too, and stopping at the
  // first key that is no child would leave Launcher behind.
  ASSERT_TRUE(registry_set_string(HKCU, "Software\\Korvel!", "x", "kept"));
  EXPECT_TRUE(registry_delete_key(HKCU, "software\\korvel")) << "with its sub-keys";
  EXPECT_FALSE(registry_key_exists(HKCU, "Software\\Korvel\\Launcher"));
  EXPECT_TRUE(registry_get_string(HKCU, "Software\\Korvel!", "x", s)) << "a sibling with a longer name stays";
  EXPECT_FALSE(registry_delete_key(HKCU, "Software\\Korvel"));
  EXPECT_FALSE(registry_delete_key(HKCU, ""));

  EXPECT_FALSE(registry_set_string(0x80000004, "a", "b", "c")) << "no such root";
  EXPECT_FALSE(registry_key_exists(REGISTRY_LOCAL_MACHINE, "Software\\Korvel!")) << "roots are apart";
}

TEST(RegistryFile, ParseRejectsTornAndMalformedFiles)
{
  RegistryTree tree;
  // Filled in directly, so the map index must be the folded name by hand: "x" for "X". The line
  // break, space and percent sign all need escaping.
  registry_add_key(tree, "A\\B").values["x"] = {RegistryValue::SZ, "X", "line\nbreak %", 0};
  registry_add_key(tree, "A").values[""] = {RegistryValue::DWORD, "", "", 4294967295u};
  const std::string whole = registry_serialize(tree);
  RegistryTree back;
  ASSERT_TRUE(registry_parse(whole, back));
  EXPECT_EQ(registry_serialize(back), whole);

  // Among the faults: 4294967296 is one past the largest dword, "%4" lacks its second digit, the
  // doubled backslash leaves an empty path part, and a key follows the end line.
  const char *bad[] = {
    "",
    "korvel-registry 1\n",
    "korvel-registry 2\nend\n",
    "korvel-registry 1\nsz a b\nend\n",
    "korvel-registry 1\nkey a\nsz a\nend\n",
    "korvel-registry 1\nkey a\nsz a b c\nend\n",
    "korvel-registry 1\nkey a\ndword a 4294967296\nend\n",
    "korvel-registry 1\nkey a\ndword a -1\nend\n",
    "korvel-registry 1\nkey a\nsz a %4\nend\n",
    "korvel-registry 1\nkey a\\\\b\nend\n",
    "korvel-registry 1\nkey a\nbin a 00\nend\n",
    "korvel-registry 1\nend\nkey a\n",
  };
  for (const char *text : bad)
    EXPECT_FALSE(registry_parse(text, back)) << text;
  // The longest prefix tried drops the final "d" and line break. Losing the line break alone is
  // left out, since the word "end" is then still complete.
  for (size_t cut = 0; cut + 1 < whole.size(); cut++)
    EXPECT_FALSE(registry_parse(whole.substr(0, cut), back)) << "cut at " << cut;
}

TEST_F(RegistryTest, UnreadableFileCountsAsEmptyAndIsKeptAside)
{
  write(file(), "korvel-registry 1\nkey a\nsz x");
  std::string s;
  EXPECT_FALSE(registry_get_string(HKCU, "a", "x", s));
  ASSERT_TRUE(registry_set_string(HKCU, "b", "y", "new"));
  // The damaged bytes survive under the new name although the set has written a fresh file.
  EXPECT_EQ(read(file() + ".bad"), "korvel-registry 1\nkey a\nsz x");
  EXPECT_TRUE(registry_get_string(HKCU, "b", "y", s));
}

// Children writing at once keep each other's values.
TEST_F(RegistryTest, ConcurrentWritersKeepEveryValue)
{
  constexpr int WRITERS = 3, VALUES = 40;
  pid_t children[WRITERS];
  for (int w = 0; w < WRITERS; w++)
  {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0)
    {
      bool ok = true;
      // `&=` does not short-circuit, so a failed write is remembered while the remaining ones
      // still run.
      for (int i = 0; i < VALUES; i++)
        ok &= registry_set_dword(HKCU, ("Writer" + std::to_string(w)).c_str(), std::to_string(i).c_str(), i);
      // Leaves without running the destructors and exit handlers copied from the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children)
  {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < WRITERS; w++)
    for (int i = 0; i < VALUES; i++)
    {
      // 99 lies outside the written range 0 to 39, so an untouched result cannot pass.
      uint32_t n = 99;
      EXPECT_TRUE(registry_get_dword(HKCU, ("writer" + std::to_string(w)).c_str(), std::to_string(i).c_str(), n));
      EXPECT_EQ(n, uint32_t(i));
    }
}

// A writer killed at any moment leaves the last whole file: every value it
// reported as written is there and the file parses.
TEST_F(RegistryTest, KilledWriterNeverTearsTheFile)
{
  std::set<int> written;
  for (int round = 0; round < 6; round++)
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      close(fds[0]);
      // Rounds use separate names, round 2 starting at 200000, so later rounds do not overwrite
      // earlier values. Only the kill or a failed pipe write ends the loop.
      for (int i = round * 100000;; i++)
        if (registry_set_string(HKCU, "Killed", std::to_string(i).c_str(), std::string(i % 500, 'v').c_str()))
          if (::write(fds[1], &i, sizeof(i)) != sizeof(i))
            _exit(1);
    }
    // With the parent's copy of the write end closed, the read loop below meets end of file once
    // the child is dead instead of blocking.
    close(fds[1]);
    // The kill lands after the first reported write, however slowly the
    // writer starts: a file that was never written has nothing to tear.
    pollfd first = {fds[0], POLLIN, 0};
    const bool wrote = poll(&first, 1, 10000) == 1;
    // From 20 ms in round 0 to 95 ms in round 5, so the kills land at different points.
    usleep(20000 + round * 15000);
    kill(child, SIGKILL);
    // Once the child is reaped nothing writes any more, so the pipe and the file are final.
    waitpid(child, nullptr, 0);
    int i;
    while (::read(fds[0], &i, sizeof(i)) == sizeof(i))
      written.insert(i);
    close(fds[0]);
    ASSERT_TRUE(wrote) << "round " << round;
    RegistryTree tree;
    ASSERT_TRUE(registry_parse(read(file()), tree)) << "round " << round;
  }
  ASSERT_FALSE(written.empty());
  // Covers all rounds, so a later kill must not have lost earlier values either.
  for (int i : written)
  {
    std::string s;
    ASSERT_TRUE(registry_get_string(HKCU, "Killed", std::to_string(i).c_str(), s)) << i;
    EXPECT_EQ(s.size(), size_t(i % 500));
  }
}
TEST(RegistryFuzzCorpus, ReplaysWithoutFault)
{
  // A round-trip mismatch calls abort(), ending the process rather than failing one expectation.
  replay_corpora(KV_TEST_SOURCE_DIR "/../fuzz/corpus", {{"registry_load", fuzz_registry_load}});
}
} // namespace
