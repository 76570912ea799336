// The Tencent login through a proxy library of the tests' own (tests/fake)
// whose record names the stand-in as the Tencent server.
#include <testServices.h>
#include "ov_file.h"
#include <ov_logCapture.h>
#include "ov_sessionTestKit.h"

#include <tenProxy.h>

#include <stdlib.h>

namespace
{
// Tells the fake library through environment variables where to write its releases and which
// server its record names. They belong to the process and outlast a test, so SetUp sets or clears
// each of them again.
class SessionTencent : public SessionTest
{
protected:
  void SetUp() override
  {
    SessionTest::SetUp();
    // A failed ASSERT in the base only returns from the base, and service may then be null, which
    // the port below would dereference.
    if (HasFatalFailure())
      return;
    releases = ov_make_temp_folder("ovtenproxy") + "/released.txt";
    setenv("OV_TENPROXY_RELEASES", releases.c_str(), 1);
    setenv("OV_TENPROXY_HOST", "127.0.0.1", 1);
    setenv("OV_TENPROXY_PORT", std::to_string(service->httpsPort).c_str(), 1);
    // ProxyFailures leaves this set to "cafe".
    unsetenv("OV_TENPROXY_FAIL");
  }
  // A missing file gives an empty string, which the "instance" row of ProxyFailures relies on.
  std::string released()
  {
    OvBytes bytes;
    ov_read_file(OvPath(releases.c_str()), bytes);
    return std::string(bytes.begin(), bytes.end());
  }
  std::string releases;
};
} // namespace

TEST_F(SessionTencent, WithoutProxyLibraryAnswers20EvenAfterOneWasLoaded)
{
  // The library a login loaded before stays mapped to the process's end.
  tenproxy_set_library(KV_TENPROXY_FAKE);
  TenProxyInvoke invoke = nullptr;
  ASSERT_TRUE(tenproxy_load(&invoke));
  // From here no library is named, although the fake is still mapped; the login must go by the
  // setting.
  tenproxy_set_library(nullptr);
  EXPECT_EQ(session->loginTencent(), 20u);
  DoneRecorder done;
  OvAsyncHandle handle{&done, nullptr};
  EXPECT_EQ(session->loginTencentAsync(&handle), 20u);
  // Checked without waiting: the callback has to run before the asynchronous form returns, and no
  // action is made.
  EXPECT_TRUE(done.called.isSet());
  EXPECT_EQ(done.doneStatus, 20u);
  EXPECT_EQ(handle.action, nullptr);
  EXPECT_TRUE(ov_recorded(service).empty());
}

TEST_F(SessionTencent, LoginGoesToTheServerOfTheRecord)
{
  tenproxy_set_library(KV_TENPROXY_FAKE);
  LogCapture log;
  ASSERT_EQ(session->loginTencent(), 0u);
  EXPECT_TRUE(session->getState() & 1);
  EXPECT_EQ(released(), "7\n6\n5\n");
  std::string app_data;
  session->getTencentAppData(app_data);
  EXPECT_EQ(app_data, "tencent-app-data-7c2e");
  EXPECT_EQ(session->getTencentValue(), 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(service->httpsPort);
  EXPECT_EQ(session->url(0), base + "/login.php");
  EXPECT_EQ(session->url(13), base + "/login_token.php");
  EXPECT_EQ(session->url(24), base + "/purchase_gold.php");
  EXPECT_EQ(session->url(25), base + "/payment_conf.php");
  const std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "QQ user ID: 123456"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "QQ Cyber Cafe sign length: 4"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Tencent AppData: 21 bytes"), lines.end());
  // The log gives the length of "tencent-app-data-7c2e", 21 bytes, but may not give its text.
  for (const std::string &line : lines)
    EXPECT_EQ(line.find("tencent-app-data"), std::string::npos) << line;
  // The token login now goes to the same server.
  std::string token;
  session->getToken(token);
  EXPECT_EQ(session->loginToken(token.c_str()), 0u);
}

TEST_F(SessionTencent, ProxyFailures)
{
  tenproxy_set_library(KV_TENPROXY_FAKE);
  // Only the "cafe" step may fail without failing the login. A failure at "instance" comes before
  // there is anything to release; from "init" on, the same three releases are expected as after a
  // success.
  const struct
  {
    const char *step;
    uint32_t status;
    const char *releases;
  } cases[] = {
    {"instance", 0xffff, ""},
    {"init", 21, "7\n6\n5\n"},
    {"info", 0xffff, "7\n6\n5\n"},
    {"servers", 0xffff, "7\n6\n5\n"},
    {"cafe", 0, "7\n6\n5\n"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.step);
    // Removes the lines of the row before, so released() shows this row's alone.
    ov_delete_file(OvPath(releases.c_str()));
    setenv("OV_TENPROXY_FAIL", c.step, 1);
    EXPECT_EQ(session->loginTencent(), c.status);
    EXPECT_EQ(released(), c.releases);
  }
}
