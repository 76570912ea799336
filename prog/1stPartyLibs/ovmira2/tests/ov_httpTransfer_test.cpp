// Transfers against the online-service stand-in and nginx on loopback
// addresses, over HTTPS with a CA made at test time: the callback order and
// codes of each outcome, the request's wire form, redirects and what they
// carry, stops, the answer cap with the memory it holds, and libcurl's codes
// for real faults.
#include <ov_httpTestKit.h>
#include <ov_logCapture.h>
#include "ov_processCounts.h"

#include <memoryPeak.h>

#include "ov_file.h"
#include "ov_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <set>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

using OvHttp::getClient;

namespace
{
typedef std::vector<std::string> Calls;

class OvHttpTransfer : public ::testing::Test
{
protected:
  void SetUp() override
  {
    svc = ov_service();
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->reset());
    // The stand-in plays the online services at "localhost" only.
    getClient()->setMachineIdHosts(this, {"localhost"});
  }
  void TearDown() override
  {
    getClient()->setMachineIdHosts(this, {});
    getClient()->setMaxAnswerBytes(uint64_t(1) << 30);
    getClient()->setVerbose(false);
    getClient()->setAgentSuffix("");
    getClient()->setCaBundle("localhost", "");
    getClient()->setCaBundle("127.0.0.1", "");
  }
  const OvService *svc = nullptr;
};

std::string md5_of(const std::string &data)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return ov_hex_lower(digest, length);
}
} // namespace

TEST_F(OvHttpTransfer, EachOutcomeEndsInOneResultThenOneFinish)
{
  struct Case
  {
    const char *mode; // fault of the /echo requests ("" for none)
    const char *arg;
    Calls calls;
    int count = 1;
  } cases[] = {
    {"", "", {"accept", "answer", "finish"}},
    {"gzip", "", {"accept", "answer", "finish"}},
    {"204", "", {"error 22", "finish"}},
    {"status", "503", {"error 22", "finish"}},
    // libcurl retries a request once when a reused connection drops it.
    {"down", "", {"error 52", "finish"}, -1},
    {"truncated", "", {"error 18", "finish"}},
    {"redirect", "/echo", {"accept", "answer", "finish"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(svc->reset());
    if (*c.mode)
    {
      ASSERT_TRUE(svc->fault("/echo", "*", c.mode, c.count, c.arg));
    }
    RecordingCallback cb;
    ov_run(cb, getClient()->getUrlAsync(svc->https("localhost", "/echo"), &cb));
    EXPECT_EQ(cb.calls(), c.calls);
    if (c.calls[1] == "answer")
    {
      EXPECT_NE(cb.answerText().find("method GET"), std::string::npos) << cb.answerText();
    }
  }
}

TEST_F(OvHttpTransfer, RedirectsAreBoundedAndNeverLeaveHttps)
{
  struct Case
  {
    std::string location;
    int count;
    const char *error;
  } cases[] = {
    {"/echo", -1, "error 47"},                                    // a loop: at most 10 redirects
    {svc->http("127.0.0.1", "/echo"), 1, "error 1"},               // https to http is refused
  };
  for (const Case &c : cases)
  {
    ASSERT_TRUE(svc->reset());
    ASSERT_TRUE(svc->fault("/echo", "*", "redirect", c.count, c.location));
    RecordingCallback cb;
    ov_run(cb, getClient()->getUrlAsync(svc->https("localhost", "/echo"), &cb));
    EXPECT_EQ(cb.calls(), (Calls{c.error, "finish"})) << c.location;
  }
}

// A redirect to another host takes nothing that belongs to the first one: a
// request with a body or extra headers stays (its answer is the redirect),
// one without goes on without the machine identifier. Within the host the
// body goes along, and a 303 after a POST is fetched.
TEST_F(OvHttpTransfer, RedirectsTakeBodiesAndCredentialsToNoOtherHost)
{
  const std::string elsewhere = svc->https("127.0.0.2", "/echo?hop=1");
  const std::string here = svc->https("localhost", "/echo?hop=1");
  OvHttp::HttpReq::Parts parts;
  parts["code"] = {"", OvBytes{'c', '1'}};
  struct Case
  {
    const char *what;
    std::string location;
    std::function<OvHttp::Handle(IHttpCallback *)> start;
    Calls calls;
    std::vector<std::string> hosts; // asked, in order
    std::vector<std::string> echoed, notEchoed;
  } cases[] = {
    {"a plain GET goes on without the machine id", "302 " + elsewhere,
      [&](IHttpCallback *cb) { return getClient()->getUrlAsync(svc->https("localhost", "/echo"), cb); },
      {"accept", "answer", "finish"}, {"127.0.0.1", "127.0.0.2"}, {"query hop=1"}, {"X-Client-Id"}},
    {"a form POST stays", "307 " + elsewhere,
      [&](IHttpCallback *cb) {
        return getClient()->postAsync(svc->https("localhost", "/echo"), {{"password", "secret1"}}, cb);
      },
      {"error 22", "finish"}, {"127.0.0.1"}, {}, {}},
    {"a raw body stays, even after a 302", "302 " + elsewhere,
      [&](IHttpCallback *cb) { return getClient()->postBodyAsync(svc->https("localhost", "/echo"), {'b'}, cb); },
      {"error 22", "finish"}, {"127.0.0.1"}, {}, {}},
    {"multipart parts stay", "308 " + elsewhere,
      [&](IHttpCallback *cb) { return getClient()->postMultipartAsync(svc->https("localhost", "/echo"), parts, cb); },
      {"error 22", "finish"}, {"127.0.0.1"}, {}, {}},
    {"a GET with credentials stays", "302 " + elsewhere,
      [&](IHttpCallback *cb) {
        auto *r = new OvHttp::HttpReqAsync(svc->https("localhost", "/echo"), OvHttpFields{},
          OvHttpFields{{"Authorization", "Bearer t-1"}}, OvHttp::GET, 5, 10, cb);
        return getClient()->start(r);
      },
      {"error 22", "finish"}, {"127.0.0.1"}, {}, {}},
    {"within the host a 307 posts the body again", "307 " + here,
      [&](IHttpCallback *cb) {
        return getClient()->postAsync(svc->https("localhost", "/echo"), {{"password", "secret1"}}, cb);
      },
      {"accept", "answer", "finish"}, {"127.0.0.1", "127.0.0.1"},
      {"method POST", "body password=secret1", "header X-Client-Id: win_"}, {}},
    {"a 303 after a POST is fetched", "303 " + here,
      [&](IHttpCallback *cb) {
        return getClient()->postAsync(svc->https("localhost", "/echo"), {{"password", "secret1"}}, cb);
      },
      {"accept", "answer", "finish"}, {"127.0.0.1", "127.0.0.1"}, {"method GET", "body-length 0"},
      {"Content-Type", "secret1"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(svc->reset());
    ASSERT_TRUE(svc->fault("/echo", "*", "redirect", 1, c.location));
    RecordingCallback cb;
    ov_run(cb, c.start(&cb));
    EXPECT_EQ(cb.calls(), c.calls);
    std::vector<std::string> hosts;
    for (const std::string &r : svc->requests())
      hosts.push_back(r.substr(0, r.find(' ')));
    EXPECT_EQ(hosts, c.hosts);
    const std::string echo = cb.answerText();
    for (const std::string &line : c.echoed)
      EXPECT_NE(echo.find(line), std::string::npos) << line << "\n" << echo;
    for (const std::string &text : c.notEchoed)
      EXPECT_EQ(echo.find(text), std::string::npos) << text << "\n" << echo;
  }
}

// The hosts of every owner that registered some, as long as it keeps them.
TEST_F(OvHttpTransfer, TheMachineIdGoesOnlyToItsHosts)
{
  const int other_owner = 0;
  struct Case
  {
    const char *what;
    OvStringList otherHosts;
    const char *host;
    bool identified;
  } cases[] = {
    {"the fixture's host", {}, "localhost", true},
    {"a host nobody named", {}, "127.0.0.2", false},
    {"another owner's host", {"https://127.0.0.2:1/x"}, "127.0.0.2", true},
    {"a host its owner withdrew", {}, "127.0.0.2", false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    getClient()->setMachineIdHosts(&other_owner, c.otherHosts);
    RecordingCallback cb;
    ov_run(cb, getClient()->getUrlAsync(svc->https(c.host, "/echo"), &cb));
    EXPECT_EQ(cb.answerText().find("header X-Client-Id: win_") != std::string::npos, c.identified);
  }
}

TEST_F(OvHttpTransfer, RedirectAnswerHeadersComeFromEveryResponseLastWins)
{
  ASSERT_TRUE(svc->fault("/echo", "*", "redirect", 1, "/echo?second=1"));
  RecordingCallback cb;
  ov_run(cb, getClient()->getUrlAsync(svc->https("localhost", "/echo"), &cb));
  const OvHttpHeaders h = cb.headers();
  ASSERT_EQ(h.count("location"), 1u);
  EXPECT_EQ(h.at("location"), "/echo?second=1");
  EXPECT_EQ(h.at("content-type"), "text/plain");
  EXPECT_EQ(h.count("Date"), 1u);
  EXPECT_NE(h.at("Date").find(':'), std::string::npos) << "a Date value keeps its colons";
}

TEST_F(OvHttpTransfer, AnswerNotAcceptedIsDroppedSilently)
{
  RecordingCallback cb;
  cb.accept = false;
  ov_run(cb, getClient()->getUrlAsync(svc->https("localhost", "/echo"), &cb));
  EXPECT_EQ(cb.calls(), (Calls{"accept", "finish"}));
}

TEST_F(OvHttpTransfer, RequestWireFormFollowsTheKindOfBody)
{
  struct Case
  {
    const char *what;
    std::function<OvHttp::Handle(IHttpCallback *)> start;
    std::vector<std::string> expected; // lines of the echo
  } cases[] = {
    {"GET fields after an existing query",
      [&](IHttpCallback *cb) { return getClient()->getAsync(svc->https("localhost", "/echo?x=2"), {{"a", "1"}}, cb); },
      {"method GET", "query x=2&a=1"}},
    {"form POST replaces a caller's content type",
      [&](IHttpCallback *cb) {
        return getClient()->postHeadersAsync(svc->https("localhost", "/echo"), {{"k", "v w"}},
          {{"content-type", "text/plain"}, {"X-Extra", "1"}}, cb);
      },
      {"method POST", "header Content-Type: application/x-www-form-urlencoded", "header X-Extra: 1", "body k=v+w"}},
    {"raw POST keeps a caller's content type",
      [&](IHttpCallback *cb) {
        return getClient()->postBodyHeadersAsync(svc->https("localhost", "/echo"), OvBytes{'r', 'a', 'w'},
          {{"content-type", "text/plain"}}, cb);
      },
      {"header content-type: text/plain", "body raw"}},
    {"raw POST without a content type is octet-stream",
      [&](IHttpCallback *cb) { return getClient()->postBodyAsync(svc->https("localhost", "/echo"), {'b'}, cb); },
      {"header Content-Type: application/octet-stream", "body-length 1"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    RecordingCallback cb;
    ov_run(cb, c.start(&cb));
    const std::string echo = cb.answerText();
    for (const std::string &line : c.expected)
      EXPECT_NE(echo.find(line + "\n"), std::string::npos) << line << "\n" << echo;
    EXPECT_NE(echo.find("header X-Client-Id: win_"), std::string::npos) << echo;
    EXPECT_EQ(echo.find("octet-stream\nheader content-type"), std::string::npos) << echo;
  }
}

TEST_F(OvHttpTransfer, HeadersGoOutSortedWithTheUserAgentSuffix)
{
  getClient()->setAgentSuffix("tester");
  RecordingCallback cb;
  ov_run(cb, getClient()->postHeadersAsync(svc->https("localhost", "/echo"), {}, {{"Zed", "1"}, {"Abc", "2"}}, &cb));
  const std::string echo = cb.answerText();
  EXPECT_NE(echo.find("header User-Agent: ovmira2 lib / tester\n"), std::string::npos) << echo;
  const size_t abc = echo.find("header Abc: 2"), type = echo.find("header Content-Type:"),
               client = echo.find("header X-Client-Id:"), zed = echo.find("header Zed: 1");
  ASSERT_NE(zed, std::string::npos) << echo;
  EXPECT_TRUE(abc < type && type < client && client < zed) << echo;
}

TEST_F(OvHttpTransfer, LineBreaksInHeadersOrPartNamesAreRefusedUnsent)
{
  OvHttp::HttpReq::Parts parts;
  parts["a\r\nX-Injected: 1"] = {"", {'x'}};
  std::function<OvHttp::Handle(IHttpCallback *)> starts[] = {
    [&](IHttpCallback *cb) {
      return getClient()->postHeadersAsync(svc->https("localhost", "/echo"), {}, {{"X-A", "1\r\nX-Injected: 1"}}, cb);
    },
    [&](IHttpCallback *cb) {
      return getClient()->postHeadersAsync(svc->https("localhost", "/echo"), {}, {{"X-A\nB", "1"}}, cb);
    },
    [&](IHttpCallback *cb) { return getClient()->postMultipartAsync(svc->https("localhost", "/echo"), parts, cb); },
  };
  for (auto &start : starts)
  {
    RecordingCallback cb;
    ov_run(cb, start(&cb));
    EXPECT_EQ(cb.calls(), (Calls{"error 43", "finish"}));
  }
  EXPECT_TRUE(svc->requests().empty());
}

TEST_F(OvHttpTransfer, MultipartBodyReadsBackThroughPythonsEmailParser)
{
  OvHttp::HttpReq::Parts parts;
  std::string binary;
  for (int i = 0; i < 3000; i++)
    binary += char(i * 7);
  binary += "\r\n--"; // a delimiter-like tail inside the data
  parts["blob"] = {"blob.bin", OvBytes(binary.begin(), binary.end())};
  parts["note"] = {"", OvBytes{'h', 'i'}};
  RecordingCallback cb;
  ov_run(cb, getClient()->postMultipartAsync(svc->https("localhost", "/echo"), parts, &cb));
  const std::string echo = cb.answerText();
  EXPECT_NE(echo.find("part name=blob filename=blob.bin length=" + std::to_string(binary.size()) + " md5=" +
                      md5_of(binary) + "\n"),
    std::string::npos)
    << echo;
  EXPECT_NE(echo.find("part name=note filename=None length=2 md5=" + md5_of("hi") + "\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("multipart-defects 0\n"), std::string::npos) << echo;
}

TEST_F(OvHttpTransfer, StopsEndInErrorFortyTwo)
{
  struct Case
  {
    const char *what;
    bool alive;
    int dieAfterProgress;
    bool cancel;
    Calls calls;
  } cases[] = {
    {"not alive before the transfer", false, -1, false, {"finish"}},
    {"no longer alive during it", true, 3, false, {"error 42", "finish"}},
    {"cancelled during it", true, -1, true, {"error 42", "finish"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(svc->reset());
    ASSERT_TRUE(svc->fault("/echo", "*", "slow", 1, "3"));
    RecordingCallback cb;
    cb.alive = c.alive;
    cb.dieAfterProgress = c.dieAfterProgress;
    OvHttp::Handle h = getClient()->getUrlAsync(svc->https("localhost", "/echo"), &cb);
    if (c.cancel)
    {
      usleep(300000);
      EXPECT_TRUE(getClient()->cancel(h));
    }
    ASSERT_TRUE(cb.waitFinished(2500)) << "the stop did not end the transfer at once";
    EXPECT_EQ(cb.calls(), c.calls);
  }
}

namespace
{
// Each answer of `modes` without a length of its own (chunked without end, or
// packed with the packed length as its Content-Length) ends with code 63
// while the process's peak stays within `cap` and `margin` (libcurl's and
// TLS's buffers and the transfer's thread); each answer's figures go to
// stderr, then the verdict, and the process exits 0 when all held.
[[noreturn]] void answers_end_within(const OvService *svc, uint64_t cap, uint64_t margin,
  std::initializer_list<const char *> modes)
{
  getClient()->setMaxAnswerBytes(cap);
  {
    // TLS and the transfer's thread as every request has them.
    RecordingCallback warm;
    ov_run(warm, getClient()->getUrlAsync(svc->https("localhost", "/echo"), &warm));
  }
  bool held = true;
  for (const char *mode : modes)
  {
    svc->fault("/echo", "*", mode, 1);
    reset_memory_peak();
    const uint64_t before = resident_bytes();
    RecordingCallback cb;
    ov_run(cb, getClient()->getUrlAsync(svc->https("localhost", "/echo"), &cb));
    const uint64_t peak = std::max(peak_resident_bytes(), before) - before;
    const bool ended = cb.calls() == Calls{"error 63", "finish"};
    fprintf(stderr, "%s: %s, %llu bytes above the start at the peak\n", mode, ended ? "code 63" : "not code 63",
      (unsigned long long)peak);
    held = held && ended && peak <= cap + margin;
  }
  fprintf(stderr, held ? "held within the cap\n" : "beyond the cap\n");
  exit(held ? 0 : 1);
}

// In a process of its own whose heap keeps nothing freed: every kind of
// endless answer.
void answers_end_at_the_cap(const OvService *svc)
{
  constexpr uint64_t cap = 8 << 20;
  heap_returns_freed_blocks();
  answers_end_within(svc, cap, (2 << 20) + sanitizer_overhead(cap), {"endless", "gzip_bomb", "header_flood"});
}

// In a process of its own whose heap is tuned as the programs' heap is, so
// that it keeps the blocks it is given back, pages and all: the peak stays
// within the cap and a few megabytes, not the cap and every block the
// growing answer moved out of.
void growing_answer_keeps_no_old_blocks(const OvService *svc)
{
  constexpr uint64_t cap = 32 << 20;
  answers_end_within(svc, cap, (8 << 20) + sanitizer_overhead(cap), {"endless"});
}
} // namespace

TEST_F(OvHttpTransfer, EndlessAnswersEndAtTheCapHoldingNoMoreThanIt)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(reset_memory_peak()) << "the kernel keeps no resettable peak";
  MeasuringChildren measuring;
  EXPECT_EXIT(answers_end_at_the_cap(svc), ::testing::ExitedWithCode(0), "held within the cap");
}

TEST_F(OvHttpTransfer, AnAnswerGrowingToTheCapHoldsNoBlockItMovedOutOf)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(reset_memory_peak()) << "the kernel keeps no resettable peak";
  MeasuringChildren measuring;
  EXPECT_EXIT(growing_answer_keeps_no_old_blocks(svc), ::testing::ExitedWithCode(0), "held within the cap");
}

namespace
{
// Says at its end whether OpenSSL is still there to end the connection with.
struct OpenSslWitness : RecordingCallback
{
  void onFinish(const char *url) override
  {
    fprintf(stderr, OPENSSL_init_crypto(0, nullptr) ? "OpenSSL there\n" : "OpenSSL gone\n");
    RecordingCallback::onFinish(url);
  }
};

// In a process of its own: exits while a request waits for a TLS server
// that took the connection and never answers.
[[noreturn]] void exit_during_a_request()
{
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    exit(2);
  static OpenSslWitness witness; // made before the client, so it ends after it
  getClient()->getUrlAsync("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", &witness);
  pollfd connected{listener, POLLIN, 0};
  exit(poll(&connected, 1, 10000) == 1 ? 0 : 3);
}
} // namespace

TEST(OvHttpExit, ARequestStillRunningAtExitEndsBeforeOpenSslIsCleanedUp)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_during_a_request(), ::testing::ExitedWithCode(0), "OpenSSL there");
}

TEST_F(OvHttpTransfer, RealFaultsGiveLibcurlsCodes)
{
  struct Case
  {
    const char *what;
    std::function<void()> setUp;
    std::string url;
    const char *error;
  } cases[] = {
    {"a CA that did not sign the server", [&] { getClient()->setCaBundle("localhost", svc->otherCa); },
      svc->https("localhost", "/echo"), "error 60"},
    {"a name under .invalid", [&] {}, "https://svc.invalid/echo", "error 6"},
    {"an unreadable CA file", [&] { getClient()->setCaBundle("localhost", "/nonexistent/ca.pem"); },
      svc->https("localhost", "/echo"), "error 77"},
    {"plain HTTP on the TLS port", [&] {}, "https://localhost:" + std::to_string(svc->httpPort) + "/echo",
      "error 35"},
    {"a closed port", [&] {}, "https://127.0.0.1:1/echo", "error 7"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    c.setUp();
    RecordingCallback cb;
    ov_run(cb, getClient()->getUrlAsync(c.url, &cb));
    EXPECT_EQ(cb.calls(), (Calls{c.error, "finish"}));
    getClient()->setCaBundle("localhost", "");
  }
}

TEST_F(OvHttpTransfer, NameCheckUsesTheUrlsHostEvenWhenPinnedToAnAddress)
{
  struct Case
  {
    const char *host;
    Calls calls;
  } cases[] = {
    {"localhost", {"accept", "answer", "finish"}},
    {"wrong.example", {"error 60", "finish"}},
  };
  for (const Case &c : cases)
  {
    RecordingCallback cb;
    auto *req = new OvHttp::HttpReqAsync(svc->https(c.host, "/echo"), OvHttp::GET, 5, 10, &cb);
    req->pinnedAddress = "127.0.0.3";
    ov_run(cb, getClient()->start(req));
    EXPECT_EQ(cb.calls(), c.calls) << c.host;
  }
  const auto recorded = svc->requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], "127.0.0.3 https GET /echo");
}

// Without a total time-out the low-speed rule is all that ends a transfer,
// so it also ends one that drips in faster than a stall.
TEST_F(OvHttpTransfer, TimeOutsEndSlowAndTricklingTransfers)
{
  struct Case
  {
    const char *mode;
    const char *arg;
    int total, lowSpeed;
  } cases[] = {
    {"slow", "4", 1, 0},
    {"trickle", "", 0, 1},
    {"drip", "200", 0, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(svc->fault("/echo", "*", c.mode, 1, c.arg));
    RecordingCallback cb;
    OvHttp::Handle h = getClient()->getAsyncTimed(svc->https("localhost", "/echo"), {}, 0, c.total, c.lowSpeed, &cb);
    ASSERT_NE(h, nullptr);
    if (!cb.waitFinished(8000))
    {
      ADD_FAILURE() << "still running after 8 s";
      getClient()->cancel(h);
      ASSERT_TRUE(cb.waitFinished());
    }
    EXPECT_EQ(cb.calls(), (Calls{"error 28", "finish"}));
  }
}

TEST_F(OvHttpTransfer, VerboseDumpMasksCredentialsAndSkipsTlsRecords)
{
  LogCapture log;
  getClient()->setVerbose(true);
  RecordingCallback cb;
  ov_run(cb, getClient()->postHeadersAsync(svc->https("localhost", "/echo"), {{"password", "hunter2-form"}},
               {{"Authorization", "Bearer hunter2-header"}}, &cb));
  getClient()->setVerbose(false);
  bool dumped_header = false;
  for (const std::string &line : log.lines())
  {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    dumped_header = dumped_header || line.find("Authorization") != std::string::npos;
  }
  EXPECT_TRUE(dumped_header);
  EXPECT_NE(cb.answerText().find("Bearer hunter2-header"), std::string::npos) << "the wire form is unmasked";
}

TEST_F(OvHttpTransfer, StopAllEndsEveryRunningRequest)
{
  ASSERT_TRUE(svc->fault("/echo", "*", "slow", 3, "5"));
  RecordingCallback cbs[3];
  for (RecordingCallback &cb : cbs)
    ASSERT_NE(getClient()->getUrlAsync(svc->https("localhost", "/echo"), &cb), nullptr);
  usleep(300000);
  getClient()->stopAll();
  for (RecordingCallback &cb : cbs)
  {
    EXPECT_EQ(cb.calls(), (Calls{"error 42", "finish"}));
    EXPECT_EQ(cb.finishCount(), 1);
  }
}

// Requests side by side each end once with the whole answer; and a finished
// request leaves neither its thread nor a descriptor behind, so a second
// round of the same requests ends where the first one did.
TEST(OvHttpNginx, ParallelRequestsEachEndOnceAndLeaveNothingBehind)
{
  const OvNginx *nginx = ov_nginx();
  ASSERT_NE(nginx, nullptr);
  const std::string url = "https://localhost:" + std::to_string(nginx->httpsPort) + "/text.txt";
  OvBytes text;
  ASSERT_TRUE(ov_read_file(OvPath((nginx->root + "/text.txt").c_str()), text));
  const std::string expected(text.begin(), text.end());
  const int parallel = 16, sequential = 50;
  auto round = [&] {
    std::vector<std::unique_ptr<RecordingCallback>> cbs;
    for (int i = 0; i < parallel; i++)
    {
      cbs.push_back(std::make_unique<RecordingCallback>());
      ASSERT_NE(getClient()->getUrlAsync(url, cbs.back().get()), nullptr);
    }
    for (int i = 0; i < parallel; i++)
    {
      ASSERT_TRUE(cbs[size_t(i)]->waitFinished()) << i;
      EXPECT_EQ(cbs[size_t(i)]->calls(), (Calls{"accept", "answer", "finish"})) << i;
      EXPECT_TRUE(cbs[size_t(i)]->answerText() == expected) << i;
    }
    for (int i = 0; i < sequential; i++)
    {
      RecordingCallback cb;
      ov_run(cb, getClient()->getUrlAsync(url, &cb));
      ASSERT_EQ(cb.calls(), (Calls{"accept", "answer", "finish"})) << i;
    }
  };
  // A first round leaves what later rounds find: worker threads waiting
  // idle for the next body (so the parallel requests of the next round start
  // at once and meet more often), kept-alive connections and idle transfer
  // handles.
  round();
  const int before = ov_thread_count();
  round();
  // A sanitizer's runtime may have started a helper thread.
  const int threads = ov_wait_thread_count(before, 1000), fds = ov_descriptor_count();
  round();
  EXPECT_LE(ov_wait_thread_count(threads, 5000), threads);
  // How many kept-alive connections the pooled transfer handles hold depends
  // on how the parallel requests met (a few more under load); a leak would
  // leave one or more per request, 66 a round.
  EXPECT_LE(ov_descriptor_count(), fds + parallel / 4);
}

TEST(OvHttpNginx, GzipBigFilesAndKeepAliveOverHttps)
{
  const OvNginx *nginx = ov_nginx();
  ASSERT_NE(nginx, nullptr);
  const std::string base = "https://localhost:" + std::to_string(nginx->httpsPort);
  OvBytes big;
  ASSERT_TRUE(ov_read_file(OvPath((nginx->root + "/big.bin").c_str()), big));
  OvBytes text;
  ASSERT_TRUE(ov_read_file(OvPath((nginx->root + "/text.txt").c_str()), text));
  struct Case
  {
    const char *path;
    const OvBytes &expected;
    const char *encoding; // of the answer
  } cases[] = {
    {"/big.bin", big, "gzip"},
    {"/text.txt", text, "gzip"},
    {"/text.txt", text, "gzip"},
  };
  std::set<std::string> connections;
  for (const Case &c : cases)
  {
    RecordingCallback cb;
    ov_run(cb, getClient()->downloadAsync(base + c.path, 60, &cb));
    ASSERT_EQ(cb.calls(), (Calls{"accept", "answer", "finish"})) << c.path;
    EXPECT_TRUE(cb.answerText() == std::string(c.expected.begin(), c.expected.end())) << c.path;
    const OvHttpHeaders h = cb.headers();
    EXPECT_EQ(h.count("content-encoding") ? h.at("content-encoding") : "none", c.encoding) << c.path;
    connections.insert(h.count("x-connection") ? h.at("x-connection") : "none");
  }
  // Every transfer shares one connection cache, so sequential requests run
  // over one kept-alive connection.
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections.count("none"), 0u);
}
