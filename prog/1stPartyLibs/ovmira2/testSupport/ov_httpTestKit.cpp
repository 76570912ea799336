/*
 * Implements the recording callback and starts the local servers that the HTTP tests talk to. The
 * callback's slots write under one lock and its readers return copies made under that lock, while
 * an event set at the end of onFinish wakes the waiting test. Control commands and the list of
 * recorded requests travel through the same HTTP client that the tests exercise. Each server is
 * started in the initializer of a function-local static, so it starts once and a failed start is
 * remembered too. nginx needs the certificates of the Python service and therefore starts that
 * first.
 */
#include "ov_httpTestKit.h"

#include <testServices.h>
#include "ov_file.h"
#include "ov_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Polling calls in a row are folded into one entry. With dieAfterProgress at 2 the answer is true
// after zero or one progress calls and false from the second on; a negative value leaves the
// decision to `alive` alone.
bool RecordingCallback::isAlive(const char *)
{
  OvCritSecGuard guard(lock);
  if (recorded.empty() || recorded.back() != "alive")
    recorded.push_back("alive");
  return alive && (dieAfterProgress < 0 || progressCalls < dieAfterProgress);
}

// Takes the lock itself, so the slots call it before taking their own guard. isAlive and
// onProgress already hold the lock and append directly.
void RecordingCallback::record(const std::string &call)
{
  OvCritSecGuard guard(lock);
  recorded.push_back(call);
}

void RecordingCallback::onAnswer(const char *, const OvBytes &a)
{
  record("answer");
  OvCritSecGuard guard(lock);
  answer = a;
}

void RecordingCallback::onError(const char *, int code) { record("error " + std::to_string(code)); }

void RecordingCallback::onFinish(const char *)
{
  record("finish");
  OvCritSecGuard guard(lock);
  finishes++;
  // Set last and with the lock still held: a woken test finds the count up to date, and the
  // destructor, which needs the same lock, cannot complete before this slot has let go of it.
  finished.set();
}

void RecordingCallback::onProgress(const char *, int)
{
  OvCritSecGuard guard(lock);
  progressCalls++;
  if (recorded.empty() || recorded.back() != "progress")
    recorded.push_back("progress");
}

bool RecordingCallback::acceptAnswer(const char *, const OvHttpHeaders &h)
{
  record("accept");
  OvCritSecGuard guard(lock);
  // The headers are kept before the verdict is given, so a test can read them for a refused answer
  // too.
  answerHeaders = h;
  return accept;
}

std::vector<std::string> RecordingCallback::calls()
{
  OvCritSecGuard guard(lock);
  // "alive" and "progress" interleave with the transfer's pace; the order of
  // the outcome calls is what the tests compare.
  std::vector<std::string> outcome;
  for (const std::string &c : recorded)
    if (c != "alive" && c != "progress")
      outcome.push_back(c);
  return outcome;
}

std::string RecordingCallback::answerText()
{
  OvCritSecGuard guard(lock);
  return std::string(answer.begin(), answer.end());
}

OvHttpHeaders RecordingCallback::headers()
{
  OvCritSecGuard guard(lock);
  return answerHeaders;
}

int RecordingCallback::finishCount()
{
  OvCritSecGuard guard(lock);
  return finishes;
}

void ov_run(RecordingCallback &cb, OvHttp::Handle handle)
{
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(cb.waitFinished()) << "no onFinish within 30 s";
}

namespace
{
std::string post(const std::string &url, const std::string &body)
{
  RecordingCallback cb;
  OvHttp::getClient()->postBodyAsync(url, OvBytes(body.begin(), body.end()), &cb);
  cb.waitFinished();
  return cb.answerText();
}
} // namespace

std::string OvService::https(const std::string &host, const std::string &path) const
{
  return "https://" + host + ":" + std::to_string(httpsPort) + path;
}

std::string OvService::http(const std::string &host, const std::string &path) const
{
  return "http://" + host + ":" + std::to_string(httpPort) + path;
}

bool OvService::control(const std::string &what, const std::string &json) const
{
  // The comparison includes the newline. A request that brought no answer leaves the text empty
  // and so counts as false.
  return post(http("127.0.0.1", "/control/" + what), json) == "OK\n";
}

// The arguments go into the JSON text as they are, so they must hold nothing that needs escaping,
// such as quotes or backslashes.
bool OvService::fault(const std::string &endpoint, const std::string &host, const std::string &mode, int count,
  const std::string &arg) const
{
  return control("fault", "{\"endpoint\": \"" + endpoint + "\", \"host\": \"" + host + "\", \"mode\": \"" + mode +
                            "\", \"count\": " + std::to_string(count) + ", \"arg\": \"" + arg + "\"}");
}

std::vector<std::string> OvService::requests() const
{
  RecordingCallback cb;
  OvHttp::getClient()->getUrlAsync(http("127.0.0.1", "/control/requests?format=text"), &cb);
  cb.waitFinished();
  return ov_split(cb.answerText(), '\n');
}

const OvService *ov_service()
{
  static OvService *service = [] {
    OvService *s = new OvService;
    const std::string dir = ov_make_temp_folder("ovservice");
    s->certs = dir + "/certs";
    s->filesDir = dir + "/files";
    ov_create_folders(OvPath(s->filesDir.c_str()));
    const std::string state_file = dir + "/state.json";
    ov_spawn({"python3", KV_TOOLS_DIR "/ovservice/ovservice.py", "--state", state_file, "--certs", s->certs, "--files",
      s->filesDir, "--idle", "120", "--timeout", "900"});
    const std::string state = ov_wait_state(state_file);
    if (state.empty())
    {
      delete s;
      return (OvService *)nullptr;
    }
    s->httpPort = atoi(ov_json_member(state, "http_port").c_str());
    s->httpsPort = atoi(ov_json_member(state, "https_port").c_str());
    s->ca = ov_json_member(state, "ca");
    s->otherCa = ov_json_member(state, "other_ca");
    // Registered before any caller gets the service, because HTTPS requests to it are verified
    // against this CA. otherCa is only handed out, not registered.
    OvHttp::getClient()->setCaBundle("*", s->ca);
    return s;
  }();
  // Stands outside the initializer, so every test that asks after a failed start fails, not just
  // the first. The function still returns null then, and callers must check for it.
  EXPECT_NE(service, nullptr) << "the online-service stand-in did not start";
  return service;
}

const OvNginx *ov_nginx()
{
  // Declared ahead of `nginx`, whose initializer assigns it. It owns the server object until the
  // program ends.
  static std::unique_ptr<NginxTestServer> server;
  static OvNginx *nginx = [] {
    const OvService *service = ov_service();
    if (!service)
      return (OvNginx *)nullptr;
    OvNginx *n = new OvNginx;
    n->root = ov_make_temp_folder("ovnginx");
    std::string big(16 << 20, '\0');
    // Each byte follows from its position, so the content is the same in every run: index 0 gives
    // 0x00 and index 1 gives 0xbb.
    for (size_t i = 0; i < big.size(); i++)
      big[i] = char((i * 2654435761u) >> 13);
    ov_write_file(OvPath((n->root + "/big.bin").c_str()), big);
    std::string text;
    for (int i = 0; i < 2000; i++)
      text += "line " + std::to_string(i) + " of a text nginx compresses\n";
    ov_write_file(OvPath((n->root + "/text.txt").c_str()), text);
    NginxOptions options;
    options.root = n->root;
    options.certs = service->certs;
    options.gzip = true;
    // nginx puts the serial number of the connection here, which lets a test tell whether two
    // answers came over the same one. "always" adds the header to error answers as well.
    options.extra = "add_header X-Connection $connection always;";
    options.timeoutSeconds = 900;
    server = std::make_unique<NginxTestServer>(options);
    if (!server->running())
    {
      delete n;
      return (OvNginx *)nullptr;
    }
    n->httpPort = server->httpPort;
    n->httpsPort = server->httpsPort;
    return n;
  }();
  EXPECT_NE(nginx, nullptr) << "nginx did not start";
  return nginx;
}

namespace
{
// The server's start and the query counter both go through this function, so they share one folder
// and thus one log file.
std::string dnsmasq_dir()
{
  static const std::string dir = ov_make_temp_folder("ovdns");
  return dir;
}

// Whether a DNS server answers on 127.0.0.1:port within waitMs: one query for
// a name of the served zone, any reply counts (the name need not exist).
bool dns_server_answers(int port, int waitMs)
{
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static const unsigned char query[] = {0x4b, 0x56, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, // id, RD, one question
    5, 'p', 'r', 'o', 'b', 'e', 6, 'o', 'v', 't', 'e', 's', 't', 0, 0, 1, 0, 1};    // probe.ovtest A IN
  bool answered = false;
  if (sendto(fd, query, sizeof(query), 0, (const sockaddr *)&to, sizeof(to)) == ssize_t(sizeof(query)))
  {
    pollfd p = {fd, POLLIN, 0};
    unsigned char reply[512];
    // A DNS header is 12 bytes long, so anything shorter is no reply. With nobody listening, the
    // poll runs for its full waitMs, which the start loop below counts on as its pause.
    answered = poll(&p, 1, waitMs) == 1 && recv(fd, reply, sizeof(reply), 0) >= 12;
  }
  close(fd);
  return answered;
}
} // namespace

std::string ov_dnsmasq_server()
{
  static std::string server = [] {
    const std::string dir = dnsmasq_dir();
    ov_write_file(OvPath((dir + "/hosts").c_str()), "127.0.0.1 svc.lan.ovtest\n127.0.0.2 svc.lan.ovtest\n");
    for (int attempt = 0; attempt < 5; attempt++)
    {
      // Ports lie between 20000 and 49999 and differ by process and attempt: process 1000 tries
      // 27000 first, then 27131.
      const int port = 20000 + int(getpid() * 7 + attempt * 131) % 30000;
      // `timeout` ends the server after 900 seconds even if the test program is gone. The options
      // keep the machine's own configuration, resolvers and hosts file out, and --local answers
      // names under ovtest without forwarding them, so the probe for an unknown name still gets a
      // reply.
      std::vector<std::string> args = {"timeout", "900", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
        "--no-resolv", "--no-hosts", "--addn-hosts=" + dir + "/hosts", "--local=/ovtest/", "--listen-address=127.0.0.1",
        "--bind-interfaces", "--port=" + std::to_string(port), "--pid-file=", "--log-facility=" + dir + "/log",
        "--log-queries"};
      if (getuid() == 0)
        args.push_back("--user=root"); // keeps it from dropping to a user that cannot read the hosts file
      const pid_t pid = ov_spawn(args, true);
      // A loaded machine can take seconds to start it: ready is when it
      // answers, given up when it has ended (its port was taken, say).
      for (int waited = 0; pid > 0 && waited < 20000 && waitpid(pid, nullptr, WNOHANG) == 0; waited += 200)
        if (dns_server_answers(port, 200))
          return "127.0.0.1:" + std::to_string(port);
      ov_stop(pid);
    }
    return std::string();
  }();
  EXPECT_FALSE(server.empty()) << "dnsmasq did not start";
  return server;
}

// The space after the name keeps longer names that begin with it from matching, and "query[A]"
// leaves out AAAA queries. The log grows for the whole run, so a test has to compare counts from
// before and after. With no log file the count is 0.
int ov_dnsmasq_queries(const std::string &name)
{
  std::ifstream log(dnsmasq_dir() + "/log");
  const std::string query = "query[A] " + name + " ";
  int count = 0;
  for (std::string line; std::getline(log, line);)
    count += line.find(query) != std::string::npos;
  return count;
}
