// The event-log client against a UDP socket of the test and the online-
// service stand-in's HTTPS event-log endpoint.
#include "dataHelpers.h"
#include "eventLog.h"

#include <asyncHTTPClient.h>
#include <eventually.h>
#include <logCapture.h>
#include <ov_httpTestKit.h>
#include <udp_receiver.h>
#include <util/kvl_delayedAction.h>

#include <json/reader.h>

#include <gtest/gtest.h>

namespace
{
// A numeric loopback host needs no name server. HTTPS stays on and the HTTP port stays 0 unless a
// test changes them.
event_log::InitParams localParams(int udp_port)
{
  event_log::InitParams p;
  p.host = "127.0.0.1";
  p.udpPort = uint16_t(udp_port);
  p.user_agent = "Bootrel";
  p.origin = "Bootrel";
  return p;
}

// The reports the stand-in received, decoded by it.
Json::Value receivedReports(const OvService &svc)
{
  RecordingCallback cb;
  OvHttp::getClient()->getUrlAsync(svc.http("127.0.0.1", "/control/events"), &cb);
  // The request is asynchronous; the answer may be parsed only once it is complete.
  cb.waitFinished();
  Json::Value reports;
  Json::Reader().parse(cb.answerText(), reports);
  return reports;
}

// The stand-in with no report received yet, trusted by the HTTP client,
// which runs its transfers on a thread of its own as the program has it.
const OvService *serviceForReports()
{
  const OvService *svc = ov_service();
  // The reset drops the reports of earlier tests, which lets the tests below expect exactly one. A
  // null result fails their ASSERT_TRUE.
  if (!svc || !svc->reset())
    return nullptr;
  httprequests::InitAsyncParams http;
  http.caBundle = svc->ca.c_str();
  http.useThread = true;
  httprequests::init_async(http);
  return svc;
}

// Drops the configuration even when a failed ASSERT leaves the test early, so the next test starts
// without one.
struct EventLogSession
{
  ~EventLogSession() { event_log::shutdown(); }
};
} // namespace

TEST(EventLogPacket, TheLengthTheJsonAndThePayloadInTheirOrder)
{
  // The null circuit and the empty project must both be left out of the JSON.
  const event_log::OrderedFields common = event_log::common_fields("Bootrel", nullptr, "", "1.0", "win_abc");
  Json::Value meta;
  // Replaces a common field, so it must appear in first place and not next to "error".
  meta["platform"] = "overridden";
  meta["error"] = "error_unpack";
  const event_log::Packet pkt("bootrel", &meta, "tail", 4, common);
  const std::string json = pkt.json();
  EXPECT_EQ(json, "{\"platform\":\"overridden\",\"origin\":\"Bootrel\",\"version\":\"1.0\",\"system_id\":\"win_abc\","
                  "\"error\":\"error_unpack\",\"type\":\"bootrel\"}");
  ASSERT_EQ(pkt.size(), 4 + json.size() + 4);
  // The JSON has 122 bytes, so the first length byte is 122, the second is 0 and the whole packet
  // is 130 bytes.
  EXPECT_EQ(pkt.data()[0], uint8_t(json.size()));
  EXPECT_EQ(pkt.data()[1], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(pkt.data()) + 4 + json.size(), 4), "tail");

  const event_log::Packet bare("assert", nullptr, nullptr, 0, event_log::common_fields(nullptr, nullptr, nullptr, nullptr, ""));
  // The expected platform ties this check to a 64-bit Linux build.
  EXPECT_EQ(bare.json(), "{\"platform\":\"linux64\",\"type\":\"assert\"}");
  EXPECT_EQ(bare.size(), 4 + bare.json().size());
}

TEST(EventLogPacket, AMetaTypeIsReportedAndOverridden)
{
  LogCapture log;
  Json::Value meta;
  meta["type"] = "mine";
  // With no common fields, the one "type" left shows that the member was replaced and not written
  // twice.
  const event_log::Packet pkt("bootrel", &meta, nullptr, 0, {});
  EXPECT_EQ(pkt.json(), "{\"type\":\"bootrel\"}");
  EXPECT_TRUE(log.contains("Field meta.type will be overwritten by type argument. So passing it is redundant"));
}

TEST(EventLogPacket, TheUrlCarriesTheSchemesDefaultPortAndTheProject)
{
  EXPECT_EQ(event_log::report_url(true, "events.example", 443, nullptr), "https://events.example:443/obj");
  EXPECT_EQ(event_log::report_url(false, "events.example", 7800, ""), "http://events.example:7800/obj");
  EXPECT_EQ(event_log::report_url(true, "h", 8443, "vantorra"), "https://h:8443/obj/v2/vantorra");
  EXPECT_EQ(event_log::report_url(true, std::string(300, 'h').c_str(), 1, nullptr).size(), 255u);
}

TEST(EventLog, HttpPortZeroSelectsTheDefaultOfTheScheme)
{
  EventLogSession session;
  // The UDP port is a mere placeholder, as no datagram is sent in this test.
  event_log::InitParams p = localParams(9);
  ASSERT_TRUE(event_log::init(p));
  EXPECT_STREQ(event_log::report_url(), "https://127.0.0.1:443/obj");
  p.useHttps = false;
  p.project = "vantorra";
  // A second init without a shutdown in between must replace the whole configuration, URL
  // included.
  ASSERT_TRUE(event_log::init(p));
  EXPECT_STREQ(event_log::report_url(), "http://127.0.0.1:7800/obj/v2/vantorra");
}

TEST(EventLog, AUdpReportArrivesAsOneDatagramOfThePacket)
{
  EventLogSession session;
  UdpReceiver receiver;
  // The address is resolved inside init here, so the send below needs no waiting.
  ASSERT_TRUE(event_log::init(localParams(receiver.port())));
  Json::Value meta;
  meta["error"] = "x";
  event_log::send_udp("bootrel", "payload", 7, &meta);
  const std::string datagram = receiver.next();
  ASSERT_GE(datagram.size(), 4u);
  // The two low bytes are enough for a JSON text shorter than 65536 bytes.
  const uint32_t length = uint8_t(datagram[0]) | uint8_t(datagram[1]) << 8;
  const std::string json = datagram.substr(4, length);
  EXPECT_NE(json.find("\"origin\":\"Bootrel\""), std::string::npos) << json;
  // The closing brace in the pattern proves that "type" comes last, right after the meta member.
  EXPECT_NE(json.find("\"error\":\"x\",\"type\":\"bootrel\"}"), std::string::npos) << json;
  EXPECT_EQ(datagram.substr(4 + length), "payload");
}

TEST(EventLog, AUdpReportBeforeTheAsynchronousAddressIsDropped)
{
  EventLogSession session;
  UdpReceiver receiver;
  event_log::InitParams p = localParams(receiver.port());
  p.asyncResolve = true;
  LogCapture log;
  ASSERT_TRUE(event_log::init(p));
  // Skipped however fast the lookup is, because the address is taken over only when
  // perform_delayed_actions runs, and it has not run yet.
  event_log::send_udp("early", nullptr, 0, nullptr);
  EXPECT_TRUE(log.contains("[network] UDP address is not resolved yet, skipping packet send"));
  ASSERT_TRUE(eventually([&] {
    perform_delayed_actions();
    return log.contains("[network] 127.0.0.1:" + std::to_string(receiver.port()) + " has been resolved: 127.0.0.1");
  }));
  // The resolve thread logs before it queues the address, so the send is
  // retried until it is no longer skipped; the first one that is not is sent.
  const std::string skipped = "UDP address is not resolved yet";
  ASSERT_TRUE(eventually([&] {
    perform_delayed_actions();
    const int skippedBefore = log.count(skipped);
    event_log::send_udp("late", nullptr, 0, nullptr);
    // An unchanged count means that this send was not skipped, which ends the retries after
    // exactly one datagram.
    return log.count(skipped) == skippedBefore;
  }));
  const std::string datagram = receiver.next();
  EXPECT_NE(datagram.find("\"type\":\"late\""), std::string::npos);
  // Nothing may follow "late": neither the dropped "early" report nor a second "late" one.
  EXPECT_EQ(receiver.next(100), "");
}

TEST(EventLog, AnAddressThatCannotBeResolvedFailsTheInitAndLeavesNoConfiguration)
{
  // No EventLogSession is needed, since the failed init drops the configuration itself.
  LogCapture log;
  event_log::InitParams p = localParams(20020);
  // The top-level domain "invalid" is reserved and never resolves.
  p.host = "events.ovservice.invalid";
  EXPECT_FALSE(event_log::init(p));
  EXPECT_FALSE(event_log::is_inited());
  EXPECT_TRUE(log.contains("[network] Could not set UDP socket addr 'events.ovservice.invalid:20020"));
  event_log::send_udp("nothing", nullptr, 0, nullptr); // without a configuration: nothing, no crash
}

TEST(EventLog, AnHttpsReportReachesTheServiceAndTheWaitEndsWithIt)
{
  const OvService *svc = serviceForReports();
  ASSERT_TRUE(svc);
  EventLogSession session;
  event_log::InitParams p = localParams(9);
  p.httpPort = uint16_t(svc->httpsPort);
  p.project = "vantorra";
  ASSERT_TRUE(event_log::init(p));
  Json::Value meta;
  meta["error"] = "error_unpack";
  const std::string tail = "the last lines of the log\n";
  event_log::send_http("bootrel", tail.data(), tail.size(), &meta);
  // The limit of 10 seconds exceeds the 5 second limit of the request, so even a post that times
  // out ends within the wait.
  EXPECT_TRUE(event_log::http::wait_for_posts(10000));
  const Json::Value reports = receivedReports(*svc);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["path"].asString(), "/obj/v2/vantorra");
  EXPECT_EQ(reports[0]["user_agent"].asString().substr(0, 7), "Bootrel");
  EXPECT_EQ(reports[0]["meta"]["type"].asString(), "bootrel");
  EXPECT_EQ(reports[0]["meta"]["error"].asString(), "error_unpack");
  // The project is sent twice: as the last part of the path and as a common field.
  EXPECT_EQ(reports[0]["meta"]["project"].asString(), "vantorra");
  EXPECT_EQ(reports[0]["payload"].asString(), tail);
}

TEST(EventLog, RecordsOfTheReportChannelBecomeAssertReports)
{
  const OvService *svc = serviceForReports();
  ASSERT_TRUE(svc);
  EventLogSession session;
  UdpReceiver receiver;
  event_log::InitParams p = localParams(receiver.port());
  p.httpPort = uint16_t(svc->httpsPort);
  ASSERT_TRUE(event_log::init(p));
  // 1000 characters exceed the limit of 900 on their own, so the report goes over HTTP whatever
  // the call stack adds.
  const std::string message(1000, 'm');
  logmessage(event_log::LOGTAG_EVENT_LOG, "long %s", message.c_str());
  logdbg("an ordinary record is no report");
  EXPECT_TRUE(event_log::http::wait_for_posts(10000));
  const Json::Value reports = receivedReports(*svc);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["meta"]["type"].asString(), "assert");
  const std::string payload = reports[0]["payload"].asString();
  // The 6 counts ":long "; the record carries no file, so the text starts with the colon.
  EXPECT_EQ(payload.substr(0, 6 + message.size()), ":long " + message);
  EXPECT_NE(payload.find("\nST:\n"), std::string::npos);
  // The long record must not go out over UDP as well.
  EXPECT_EQ(receiver.next(200), "");
}
