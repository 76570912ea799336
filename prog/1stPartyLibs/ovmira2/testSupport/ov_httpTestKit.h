// What the HTTP tests share: a callback that records the order of its calls,
// and the services they talk to on loopback addresses (the online-service
// stand-in, nginx, dnsmasq), each started by the first test that needs it,
// bounded in time and stopped when the test program ends.
#pragma once

#include "ov_http.h"
#include "ov_threads.h"

#include <string>
#include <vector>

#ifndef KV_TOOLS_DIR
#error KV_TOOLS_DIR names the tools folder of the repository
#endif

// Records every slot as one text ("alive", "progress", "accept", "answer",
// "error 22", "finish"), repeats of "progress" and "alive" folded; waits for
// onFinish.
class RecordingCallback : public IHttpCallback
{
public:
  // Waits until a running onFinish has returned, so a test may destroy the
  // callback as soon as waitFinished answers.
  ~RecordingCallback() override { OvCritSecGuard guard(lock); }
  bool isAlive(const char *url) override;
  void onAnswer(const char *url, const OvBytes &answer) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override;
  void onProgress(const char *url, int percent) override;
  bool acceptAnswer(const char *url, const OvHttpHeaders &headers) override;

  // False when onFinish did not come within `ms`.
  bool waitFinished(uint32_t ms = 30000) { return finished.wait(ms); }
  std::vector<std::string> calls();
  std::string answerText();
  OvHttpHeaders headers();
  int finishCount();

  // Settable before the request starts.
  bool alive = true;
  // isAlive answers false once this many progress calls came (-1: never).
  int dieAfterProgress = -1;
  bool accept = true;

private:
  void record(const std::string &call);

  OvCritSec lock;
  std::vector<std::string> recorded;
  OvBytes answer;
  OvHttpHeaders answerHeaders;
  int progressCalls = 0;
  int finishes = 0;
  OvEvent finished;
};

struct OvService
{
  int httpPort = 0, httpsPort = 0;
  std::string ca, otherCa, certs, filesDir;

  std::string https(const std::string &host, const std::string &path) const;
  std::string http(const std::string &host, const std::string &path) const;
  // POSTs a JSON command to /control/<what>; false unless answered OK.
  bool control(const std::string &what, const std::string &json) const;
  bool fault(const std::string &endpoint, const std::string &host, const std::string &mode, int count,
    const std::string &arg = "") const;
  // "host scheme method target" per recorded request.
  std::vector<std::string> requests() const;
  bool reset() const { return control("reset", "{}"); }
};

// The running stand-in (its certificates registered as the client's CA for
// every host); null, with a test failure, when it cannot start.
const OvService *ov_service();

struct OvNginx
{
  int httpPort = 0, httpsPort = 0;
  std::string root;
};
// nginx with gzip over the stand-in's certificates, serving `root` files
// made by the first caller: "big.bin" (16 MiB) and "text.txt".
const OvNginx *ov_nginx();

// dnsmasq on 127.0.0.1 answering "svc.lan.ovtest" with 127.0.0.1 and
// 127.0.0.2 from a hosts file; its "127.0.0.1#port" server text for the
// client, or empty when it cannot start.
std::string ov_dnsmasq_server();
// IPv4 queries for `name` that dnsmasq has answered so far.
int ov_dnsmasq_queries(const std::string &name);

// Runs one blocking request through the client and waits for its onFinish.
void ov_run(RecordingCallback &cb, OvHttp::Handle handle);
