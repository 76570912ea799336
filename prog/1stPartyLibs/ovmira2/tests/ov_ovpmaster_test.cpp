// Fallback requests and package-server file fetches against the stand-in's
// four loopback hosts: which hosts are asked, what the caller sees, and that
// a cancel racing a retry still ends in one result and one onFinish.
#include <ov_httpTestKit.h>
#include <ov_logCapture.h>

#include "ov_file.h"
#include "ov_ovpmaster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <unistd.h>

namespace
{
typedef std::vector<std::string> Calls;

// Rejects the first `rejections` answers from inside onAnswer.
class RejectingCallback : public RecordingCallback
{
public:
  void onAnswer(const char *url, const OvBytes &answer) override
  {
    // Recording comes first, so an answer that is then rejected still appears in calls(). The
    // post-decrement tests the old value: with 1, the first answer is rejected and the second
    // passes, which reads "answer", "answer", "finish".
    RecordingCallback::onAnswer(url, answer);
    if (rejections-- > 0)
      request->rejectAnswer();
  }
  // Must be set before get() when rejections is above 0, since onAnswer calls through it; with 0
  // it is not touched and may stay null.
  OvFallbackRequest *request = nullptr;
  int rejections = 0;
};

class OvFallback : public ::testing::Test
{
protected:
  void SetUp() override
  {
    svc = ov_service();
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->reset());
  }
  // Puts a file into the stand-in's /files/ and registers the item "game".
  std::string addFile(const std::string &name, const std::string &data)
  {
    EXPECT_TRUE(ov_write_file(OvPath((svc->filesDir + "/" + name).c_str()), data));
    return svc->https("localhost", "/files/" + name);
  }
  bool addItem(const std::string &file, const OvStringList &urls)
  {
    std::string list;
    // Two URLs a and b become "a", "b", and no URLs give an empty list. The texts go in unescaped,
    // so names and URLs must hold no quote or backslash.
    for (const std::string &u : urls)
      list += (list.empty() ? "\"" : ", \"") + u + "\"";
    return svc->control("item", "{\"proj\": \"game\", \"file\": \"" + file + "\", \"urls\": [" + list + "]}");
  }
  const OvService *svc = nullptr;
};

int count_containing(const std::vector<std::string> &lines, const std::string &piece)
{
  int n = 0;
  for (const std::string &l : lines)
    n += l.find(piece) != std::string::npos;
  return n;
}
} // namespace

TEST_F(OvFallback, FailedAttemptsMoveToTheNextHostOrAddress)
{
  struct Case
  {
    const char *what;
    std::string url;
    OvStringList fallbacks;
    std::vector<std::pair<std::string, std::string>> faults; // host, mode
    Calls calls;
    std::vector<std::string> hosts; // asked, in order
  } cases[] = {
    {"an address keeps the URL's host for TLS", svc->https("localhost", "/echo"), {"127.0.0.2", "127.0.0.3"},
      {{"127.0.0.1", "status"}}, {"answer", "finish"}, {"127.0.0.1", "127.0.0.2"}},
    {"a host name replaces the host", svc->https("127.0.0.4", "/echo"), {"localhost"}, {{"127.0.0.4", "down"}},
      {"answer", "finish"}, {"127.0.0.4", "127.0.0.1"}},
    {"every host failing gives the last error", svc->https("localhost", "/echo"), {"127.0.0.2"},
      {{"*", "status"}}, {"error 22", "finish"}, {"127.0.0.1", "127.0.0.2"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(svc->reset());
    for (const auto &f : c.faults)
      ASSERT_TRUE(svc->fault("/echo", f.first, f.second, -1, "500"));
    LogCapture log;
    RecordingCallback cb;
    auto *request = new OvFallbackRequest(c.fallbacks, "", false);
    ov_run(cb, request->get(c.url, {{"q", "1"}}, &cb));
    EXPECT_EQ(cb.calls(), c.calls);
    EXPECT_EQ(cb.finishCount(), 1);
    delete request;
    std::vector<std::string> hosts;
    for (const std::string &r : svc->requests())
      hosts.push_back(r.substr(0, r.find(' ')));
    EXPECT_EQ(hosts, c.hosts);
    // The first attempt is no fallback, so two hosts asked must have logged one fallback call. The
    // line about no fallback left belongs to the case that ends in an error.
    EXPECT_EQ(count_containing(log.lines(), "doing fallback call"), int(c.hosts.size()) - 1);
    EXPECT_EQ(count_containing(log.lines(), "no fallback left"), c.calls[0] == "answer" ? 0 : 1);
  }
}

// A caller's total time-out holds on the fallback path whatever the kind of
// request, also when it leaves the connect time-out to the client.
TEST_F(OvFallback, AttemptsKeepTheCallersTotalTimeOut)
{
  const std::string url = svc->https("localhost", "/echo");
  struct Case
  {
    const char *what;
    std::function<OvHttp::Handle(OvFallbackRequest *, IHttpCallback *)> start;
  } cases[] = {
    {"GET", [&](OvFallbackRequest *r, IHttpCallback *cb) { return r->getLimits(url, {{"q", "1"}}, 0, 1, cb); }},
    {"POST", [&](OvFallbackRequest *r, IHttpCallback *cb) { return r->postLimits(url, {{"q", "1"}}, 0, 1, cb); }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(svc->reset());
    ASSERT_TRUE(svc->fault("/echo", "*", "slow", 1, "4"));
    RecordingCallback cb;
    OvFallbackRequest request("", false);
    const auto started = std::chrono::steady_clock::now();
    ov_run(cb, c.start(&request, &cb));
    EXPECT_EQ(cb.calls(), (Calls{"error 28", "finish"}));
    // The total limit of 1 s ends the request with 28, libcurl's time-out code. The bound of 3000
    // ms leaves slack for a busy machine but stays below the 4 given to the slow fault, so a
    // request that waited for the answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
  }
}

TEST_F(OvFallback, CancelAndRejectionDecideWhatComesNext)
{
  struct Case
  {
    const char *what;
    OvStringList fallbacks;
    int rejections;
    bool cancel;
    // A rejected answer with no host left gives both "answer" and "error 52", so a caller that
    // rejects can still get an error after its onAnswer.
    Calls calls;
    size_t requests;
  } cases[] = {
    {"a cancel tries no fallback", {"127.0.0.2"}, 0, true, {"error 42", "finish"}, 1},
    {"a rejected answer asks the next host", {"127.0.0.2"}, 1, false, {"answer", "answer", "finish"}, 2},
    {"a rejected answer with no host left", {}, 1, false, {"answer", "error 52", "finish"}, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(svc->reset());
    if (c.cancel)
    {
      ASSERT_TRUE(svc->fault("/echo", "*", "slow", 1, "3"));
    }
    RejectingCallback cb;
    cb.rejections = c.rejections;
    auto *request = new OvFallbackRequest(c.fallbacks, "", false);
    // Set before get(), because the answer can arrive on the request's own thread before the next
    // statement here runs.
    cb.request = request;
    ASSERT_NE(request->get(svc->https("localhost", "/echo"), {}, &cb), nullptr);
    if (c.cancel)
    {
      usleep(300000);
      request->cancel();
    }
    ASSERT_TRUE(cb.waitFinished());
    EXPECT_EQ(cb.calls(), c.calls);
    delete request;
    EXPECT_EQ(svc->requests().size(), c.requests);
  }
}

// Attempts against a closed port fail at once, so retries follow each other
// as fast as they can while the cancel lands anywhere among them.
TEST(OvFallbackRace, CancelRacingRetriesEndsInOneResultAndOneFinish)
{
  // With "threadsafe", gtest starts the test program afresh for the child. A plain fork would
  // carry over just the calling thread, while locks held by other threads stayed locked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A crash in the child fails this test and not the whole program. Failed EXPECTs in the child
  // would not reach the parent, so the exit code tells what went wrong: 2 for a request that did
  // not start, 3 for no finish within 10 s, 4 for wrong events.
  EXPECT_EXIT(
    {
      std::mt19937 random(7);
      const OvStringList fallbacks(8, "127.0.0.1");
      for (int i = 0; i < 150; i++)
      {
        RecordingCallback cb;
        auto *request = new OvFallbackRequest(fallbacks, "", false);
        if (!request->get("https://127.0.0.1:1/", {}, &cb))
          exit(2);
        // Waits 0 to 2999 microseconds, so the cancel can fall before, between or after the
        // attempts. The fixed seed repeats the same series of delays in each run, though thread
        // timing still varies.
        usleep(random() % 3000);
        request->cancel();
        if (!cb.waitFinished(10000))
          exit(3);
        usleep(2000); // a stray second onFinish or attempt would show now
        const Calls calls = cb.calls();
        // Either the cancel wins, with error 42, or the attempts run out first, with 7, libcurl's
        // code for a failed connection. Two entries leave room for one result and one finish and
        // nothing more.
        if (cb.finishCount() != 1 || calls.size() != 2 || (calls[0] != "error 42" && calls[0] != "error 7"))
          exit(4);
        delete request;
      }
      exit(0);
    },
    ::testing::ExitedWithCode(0), "");
}

TEST_F(OvFallback, PackageServerFilesArriveVerifiedOrWithTheirCode)
{
  // Varied bytes, so that hashing a piece at the wrong place changes the digest.
  std::string data(1500000, '\0');
  // Takes bits 13 to 20 of the product as the byte, which gives 0, 0xBB and 0x77 for i = 0, 1 and
  // 2.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char((i * 2654435761u) >> 13);
  struct Case
  {
    const char *what;
    // Runs after the case's reset, not while the table is built, so the item and faults it sets up
    // belong to that case.
    std::function<void()> setUp;
    OvStringList fallbacks;
    Calls calls;
    std::vector<std::string> targets; // requests' "host method target", in order
  } cases[] = {
    {"a usable answer", [&] { addItem("pkg.bin", {addFile("pkg.bin", data)}); }, {}, {"accept", "answer", "finish"},
      {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game", "127.0.0.1 GET /files/pkg.bin"}},
    {"a CRLF, upper-case digest line", [&] {
       addItem("pkg.bin", {addFile("pkg.bin", data)});
       svc->fault("/ovitem/get_ovp.php", "*", "crlf", 1);
       svc->fault("/ovitem/get_ovp.php", "*", "upper_digest", 1);
     },
      {}, {"accept", "answer", "finish"}, {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game", "127.0.0.1 GET /files/pkg.bin"}},
    {"NOITEM ends at once", [&] { svc->fault("/ovitem/get_ovp.php", "*", "noitem", -1); }, {"127.0.0.2"},
      {"error 78", "finish"}, {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game"}},
    {"garbage everywhere", [&] {
       // The item exists, so the error comes from the malformed answers alone. Both hosts are
       // asked before 103 is reported, unlike NOITEM, which leaves its fallback unused.
       addItem("pkg.bin", {addFile("pkg.bin", data)});
       svc->fault("/ovitem/get_ovp.php", "*", "malformed", -1);
     },
      {"127.0.0.2"}, {"error 103", "finish"},
      {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game", "127.0.0.2 GET /ovitem/get_ovp.php?proj=game"}},
    {"a package server reached at a fallback address leaves file hosts alone", [&] {
       addItem("pkg.bin", {addFile("pkg.bin", data)});
       svc->fault("/ovitem/get_ovp.php", "127.0.0.1", "down", -1);
     },
      {"127.0.0.3"}, {"accept", "answer", "finish"},
      {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game", "127.0.0.3 GET /ovitem/get_ovp.php?proj=game",
        "127.0.0.1 GET /files/pkg.bin"}},
    {"a file in odd pieces without a length", [&] {
       addItem("pkg.bin", {addFile("pkg.bin", data)});
       svc->fault("/files/", "*", "odd_chunks", -1);
     },
      {}, {"accept", "answer", "finish"}, {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game", "127.0.0.1 GET /files/pkg.bin"}},
    {"a wrong digest for a file in odd pieces, then the right one", [&] {
       // One file under two URLs, so that the retry has another to turn to. The mismatch puts the
       // localhost URL into ignore[0], percent-encoded with : as %3a, / as %2f and . as %2e. The
       // caller sees nothing of the failed download: accept and answer come once.
       addItem("pkg.bin", {addFile("pkg.bin", data), svc->https("127.0.0.1", "/files/pkg.bin")});
       svc->fault("/files/", "*", "odd_chunks", -1);
       svc->fault("/ovitem/get_ovp.php", "*", "wrong_digest", 1);
     },
      {}, {"accept", "answer", "finish"},
      {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game", "127.0.0.1 GET /files/pkg.bin",
        "127.0.0.1 GET /ovitem/get_ovp.php?ignore[0]=https%3a%2f%2flocalhost%3a" + std::to_string(svc->httpsPort) +
          "%2ffiles%2fpkg%2ebin&proj=game",
        "127.0.0.1 GET /files/pkg.bin"}},
    {"a plain http file URL", [&] { addItem("pkg.bin", {svc->http("127.0.0.1", "/files/pkg.bin")}); }, {},
      {"error 103", "finish"}, {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game"}},
    {"a failed file URL is ignored next time", [&] {
       addItem("pkg.bin", {svc->https("localhost", "/files/missing.bin"), addFile("pkg.bin", data)});
     },
      {}, {"accept", "answer", "finish"},
      {"127.0.0.1 GET /ovitem/get_ovp.php?proj=game", "127.0.0.1 GET /files/missing.bin",
        "127.0.0.1 GET /ovitem/get_ovp.php?ignore[0]=https%3a%2f%2flocalhost%3a" + std::to_string(svc->httpsPort) +
          "%2ffiles%2fmissing%2ebin&proj=game",
        "127.0.0.1 GET /files/pkg.bin"}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(svc->reset());
    c.setUp();
    RecordingCallback cb;
    auto *request = new OvpmasterGetFile(5, c.fallbacks, "");
    ov_run(cb, request->get(svc->https("localhost", "/ovitem/get_ovp.php"), {{"proj", "game"}}, &cb));
    EXPECT_EQ(cb.calls(), c.calls);
    if (c.calls.size() == 3)
    {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts of 1.5 MB, as
      // EXPECT_EQ would.
      EXPECT_TRUE(cb.answerText() == data);
    }
    std::vector<std::string> targets;
    for (const std::string &r : svc->requests())
    {
      const std::string target = r.substr(0, r.find(' ')) + r.substr(r.find(' ', r.find(' ') + 1));
      // libcurl sends a request again, once, when a kept-alive connection
      // turns out to be dropped ("down" on a reused connection).
      if (targets.empty() || targets.back() != target)
        targets.push_back(target);
    }
    EXPECT_EQ(targets, c.targets);
  }
}

TEST_F(OvFallback, AFileThatNeverMatchesIsAskedForMaxRetriesPlusOneTimes)
{
  // Seven URLs for six attempts: the list does not run out, so the end comes from the retry limit.
  OvStringList urls;
  for (int i = 0; i < 7; i++)
    urls.push_back(addFile("pkg" + std::to_string(i) + ".bin", "content"));
  addItem("pkg0.bin", urls);
  ASSERT_TRUE(svc->fault("/ovitem/get_ovp.php", "*", "wrong_digest", -1));
  RecordingCallback cb;
  ov_run(cb, (new OvpmasterGetFile(5, {}, ""))->get(svc->https("localhost", "/ovitem/get_ovp.php"), {{"proj", "game"}}, &cb));
  EXPECT_EQ(cb.calls(), (Calls{"error 104", "finish"}));
  int asked = 0, ignoring = 0;
  for (const std::string &r : svc->requests())
  {
    asked += r.find("get_ovp.php") != std::string::npos;
    ignoring += r.find("ignore[0]=") != std::string::npos;
  }
  // One first request plus 5 retries makes 6. The first has nothing to ignore, hence 5 with
  // ignore[0], an index that occurs once in a request however many URLs it lists.
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(ignoring, 5);
}

TEST(OvpmasterAnswer, DigestLinesAreTrimmedAnyCaseAndFileUrlsMustBeHttps)
{
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Case
  {
    std::string answer;
    bool httpAllowed;
    OvpmasterGetFile::Answer kind;
  } cases[] = {
    {md5 + "\nhttps://f/x", false, OvpmasterGetFile::Answer::Usable},
    {"0123456789ABCDEF0123456789ABCDEF\r\nhttps://f/x\r\n", false, OvpmasterGetFile::Answer::Usable},
    {" " + md5 + " \nhttps://f/x\nextra", false, OvpmasterGetFile::Answer::Usable},
    {md5 + "\nhttp://f/x", false, OvpmasterGetFile::Answer::Unusable},
    {md5 + "\nhttp://f/x", true, OvpmasterGetFile::Answer::Usable},
    {md5 + "\nhttps://", false, OvpmasterGetFile::Answer::Unusable},
    {md5 + "\nftp://f/x", true, OvpmasterGetFile::Answer::Unusable},
    {md5.substr(1) + "\nhttps://f/x", false, OvpmasterGetFile::Answer::Unusable},
    {"0123456789abcdef0123456789abcdeg\nhttps://f/x", false, OvpmasterGetFile::Answer::Unusable},
    {md5, false, OvpmasterGetFile::Answer::Unusable},
    {"NOITEMS left", false, OvpmasterGetFile::Answer::NoItem},
    {"", false, OvpmasterGetFile::Answer::Unusable},
  };
  for (const Case &c : cases)
  {
    // The setting belongs to the class and outlasts this test, so each case sets it anew and the
    // last line puts it back to false.
    OvpmasterGetFile::allowHttpFiles(c.httpAllowed);
    std::string digest, url;
    EXPECT_EQ(OvpmasterGetFile::readAnswer(OvBytes(c.answer.begin(), c.answer.end()), digest, url), c.kind)
      << c.answer;
    if (c.kind == OvpmasterGetFile::Answer::Usable)
    {
      // The expected digest is lower case even for the upper-case answer, so readAnswer must fold
      // it as well as trim it.
      EXPECT_EQ(digest, md5) << c.answer;
      EXPECT_EQ(url.find_first_of("\r\n "), std::string::npos) << c.answer;
    }
  }
  OvpmasterGetFile::allowHttpFiles(false);
}
