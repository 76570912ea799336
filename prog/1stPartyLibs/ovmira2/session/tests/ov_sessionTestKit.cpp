#include "ov_sessionTestKit.h"

#include <testServices.h>
#include "ov_file.h"
#include "ov_json.h"
#include "ov_text.h"

#include <osApiWrappers/kvl_shellExecute.h>

#include <stdlib.h>

SessionPtr ov_test_session(const OvService *service, uint32_t gapp_id)
{
  SessionPtr session(new OvSession("ovtest", "vantorra", gapp_id, nullptr));
  const std::string host = "127.0.0.1:" + std::to_string(service->httpsPort);
  for (uint32_t id = 40; id <= 43; id++)
    EXPECT_EQ(session->setParam(id, host.c_str()), 0u);
  return session;
}

std::vector<RecordedRequest> ov_recorded(const OvService *service)
{
  RecordingCallback cb;
  OvHttp::getClient()->getUrlAsync(service->http("127.0.0.1", "/control/requests?format=fields"), &cb);
  // The callback lives on this stack, so the request must finish before the function returns.
  cb.waitFinished();
  OvJson reader;
  std::vector<RecordedRequest> out;
  // An answer that is no JSON array gives an empty list, just as no requests do.
  if (!reader.parseString(cb.answerText()) || !reader.root.isArray())
    return out;
  for (const OvParserVal &r : reader.root.getArray())
  {
    RecordedRequest rec;
    rec.host = r.getMember("host").getStr();
    rec.path = r.getMember("path").getStr();
    for (const auto &f : r.getMember("fields").getDict())
      rec.fields[f.first] = f.second.getStr();
    for (const auto &h : r.getMember("headers").getDict())
      rec.headers[h.first] = h.second.getStr();
    out.push_back(rec);
  }
  return out;
}

void SessionTest::SetUp()
{
  service = ov_service();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->reset());
  session = fresh();
}

void SessionBrowserTest::SetUp()
{
  SessionTest::SetUp();
  if (HasFatalFailure())
    return;
  browserLog = ov_make_temp_folder("ovbrowser") + "/opened.txt";
  setenv("OV_FAKE_BROWSER_LOG", browserLog.c_str(), 1);
  setenv("OV_FAKE_BROWSER_CONTROL", service->http("127.0.0.1", "/control/gsid").c_str(), 1);
  // A test that ran before may have left a user here.
  unsetenv("OV_FAKE_BROWSER_LOGIN");
  set_shell_open_program(KV_TEST_DATA_DIR "/fake_browser.py");
}

void SessionBrowserTest::TearDown() { set_shell_open_program(nullptr); }

std::string SessionBrowserTest::opened(size_t lines)
{
  std::string text;
  // 200 rounds of 50 ms make 10 s; after that the text read last is returned, complete or not.
  for (int i = 0; i < 200; i++)
  {
    OvBytes bytes;
    ov_read_file(OvPath(browserLog.c_str()), bytes);
    text.assign(bytes.begin(), bytes.end());
    if (ov_split(text, '\n').size() >= lines)
      break;
    ov_sleep(50);
  }
  return text;
}
