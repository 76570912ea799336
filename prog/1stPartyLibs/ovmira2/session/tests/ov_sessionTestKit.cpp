#include "ov_sessionTestKit.h"

#include "ov_json.h"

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
  cb.waitFinished();
  OvJson reader;
  std::vector<RecordedRequest> out;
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
