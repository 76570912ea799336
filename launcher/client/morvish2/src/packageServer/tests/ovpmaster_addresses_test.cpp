#include "ca_bundle.h"
#include "ovpmaster_addresses.h"
#include "launcher_script_run.h"

#include <ov_file.h>
#include <ov_session.h>

#include <gtest/gtest.h>

namespace
{
// The setters with a real session behind them, whose log tells what it got.
class OvpmasterAddresses : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_ovpmaster_addresses();
    builtIn = ovpmaster_base_url();
    run.state.session = OvSession::create(nullptr);
  }
  void TearDown() override
  {
    run.state.session->release();
    run.state.session = nullptr;
    reset_ovpmaster_addresses();
  }
  LauncherScriptRun run;
  std::string builtIn;
};
} // namespace

// Text before the first colon counts as a scheme, so a bare "host:port" is
// kept as it is (and the session refuses it as it refuses plain http).
TEST_F(OvpmasterAddresses, TheBaseAddressGetsASchemeAndTheSessionItsTwoAddresses)
{
  struct Case
  {
    std::string given, stored;
    bool sessionTakesIt;
  };
  const Case cases[] = {
    {"pkg.example.test", "https://pkg.example.test", true},
    {"pkg.example.test/root", "https://pkg.example.test/root", true},
    {":8443", "https://:8443", true},
    {"pkg.example.test:8443", "pkg.example.test:8443", false},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
    {"", builtIn, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.given);
    TestLogFile::instance().mark();
    EXPECT_EQ(run("dl.overrideOvpmaster(\"" + c.given + "\")"), "");
    EXPECT_EQ(ovpmaster_base_url(), c.stored);
    const std::string log = TestLogFile::instance().since();
    if (c.sessionTakesIt)
    {
      EXPECT_NE(log.find("Overrided game version URL: " + c.stored + "/ovitem/get_version.php"), std::string::npos)
        << log;
      EXPECT_NE(log.find("Overrided .ovp download URL: " + c.stored + "/ovitem/get_ovp.php"), std::string::npos)
        << log;
    }
    else
      EXPECT_EQ(TestLogFile::instance().count("Refused service URL"), 2) << log;
  }
}

TEST_F(OvpmasterAddresses, TheFallbackAddressIsSwitchedOffWhenEmpty)
{
  run("dl.ovpmasterFallbackIp(\"127.0.0.4\")");
  EXPECT_EQ(ovpmaster_fallback_ip(), "127.0.0.4");
  EXPECT_EQ(TestLogFile::instance().count("Overrided ovpmaster fallback IP: 127.0.0.4"), 1);
  TestLogFile::instance().mark();
  run("dl.ovpmasterFallbackIp(\"\")");
  EXPECT_EQ(ovpmaster_fallback_ip(), "");
  EXPECT_EQ(TestLogFile::instance().count("Overrided ovpmaster fallback IP"), 0);
}

TEST_F(OvpmasterAddresses, FallbackHostsTakeTheStringsOfAnArrayOnly)
{
  run("dl.ovpmasterFallbackHosts([\"a.test\", 5, \"b.test\", null])");
  EXPECT_EQ(ovpmaster_fallback_hosts(), (OvStringList{"a.test", "b.test"}));
  for (const char *other : {"\"c.test\"", "7", "null", "{x = \"d.test\"}"})
  {
    SCOPED_TRACE(other);
    EXPECT_EQ(run(std::string("dl.ovpmasterFallbackHosts(") + other + ")"), "");
    EXPECT_EQ(ovpmaster_fallback_hosts(), (OvStringList{"a.test", "b.test"}));
  }
  run("dl.ovpmasterFallbackHosts([])");
  EXPECT_TRUE(ovpmaster_fallback_hosts().empty());
}

// The launcher's own CA bundle (beside the program) is what an overridden
// package server and its fallback hosts are verified with, as the built-in
// hosts are: without it a server the scripts name could never be reached
// over https, the only scheme the session takes. Each new host looks for
// the bundle once; the test leaves the program's folder as it is (other
// runs of this program use it), so the look-ups show as the missing-file
// line.
TEST_F(OvpmasterAddresses, AnOverriddenServerAndItsFallbackHostsGetTheLaunchersCaBundle)
{
  const std::string missing = "CA file " + ov_path_join(ov_exe_folder(), CA_BUNDLE_FILE).text() + " doesn't exist";
  ASSERT_FALSE(ov_file_exists(ov_path_join(ov_exe_folder(), CA_BUNDLE_FILE)));
  TestLogFile::instance().mark();
  run("dl.overrideOvpmaster(\"https://Pkg-Override.ovtest:8443/root\")");
  EXPECT_EQ(TestLogFile::instance().count(missing), 1) << TestLogFile::instance().since();
  run("dl.ovpmasterFallbackHosts([\"fallback-one.ovtest\", \"fallback-two.ovtest:8443\", \"fallback-one.ovtest\"])");
  EXPECT_EQ(TestLogFile::instance().count(missing), 3) << TestLogFile::instance().since();
  // Known once: the same server again looks for nothing.
  run("dl.overrideOvpmaster(\"https://pkg-override.ovtest:8443/other\")");
  EXPECT_EQ(TestLogFile::instance().count(missing), 3) << TestLogFile::instance().since();
}
