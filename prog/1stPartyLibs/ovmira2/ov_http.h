// Asynchronous HTTP requests of the online library. Every request is one
// HttpReqAsync: a worker thread named by its URL that runs one blocking
// transfer (ov_httpCurl.cpp) and reports to an IHttpCallback. The process
// owns one Client: it holds the settings every transfer starts from, owns
// the request threads and can cancel one request or stop them all.
//
// Callback order on the request's own thread: isAlive, then during the
// transfer onProgress (and isAlive again: false aborts with error 42), then
// acceptAnswer and onAnswer, or onError, or nothing (answer not accepted),
// and always exactly one onFinish last.
//
// Redirects are followed hop by hop (at most 10, never from https to http).
// A request that carries a body or extra headers is not taken to another
// host or port: that redirect is its answer (onError 22). The machine
// identifier goes only to the hosts registered for it, on every hop.
#pragma once

#include "ov_text.h"
#include "ov_threads.h"

#include <map>
#include <memory>
#include <set>
#include <stdint.h>
#include <string>

// Orders header names ignoring ASCII case.
struct OvNoCaseLess
{
  bool operator()(const std::string &a, const std::string &b) const;
};

typedef std::map<std::string, std::string> OvHttpFields;
typedef std::map<std::string, std::string, OvNoCaseLess> OvHttpHeaders;

// Codes of IHttpCallback::onError besides libcurl's own result codes.
enum : int
{
  OV_HTTP_NO_HANDLE = 2,    // no transfer handle could be made
  OV_HTTP_NOT_200 = 22,     // the server answered with another status
  OV_HTTP_BAD_REQUEST = 43, // a header or part name holds CR or LF; nothing was sent
  OV_HTTP_STOPPED = 42,     // cancelled, stopped or no longer alive
  OV_HTTP_TOO_LARGE = 63,   // the answer outgrew the client's cap
};

// Every slot is called on the request's thread. The object must stay alive
// until its onFinish.
class IHttpCallback
{
public:
  virtual ~IHttpCallback() = default;
  // Asked before the transfer (false: only onFinish follows) and on every
  // progress and data callback during it (false: the transfer is aborted and
  // onError 42 follows).
  virtual bool isAlive(const char *url) = 0;
  virtual void onAnswer(const char *url, const OvBytes &answer) = 0;
  virtual void onError(const char *url, int code) = 0;
  virtual void onFinish(const char *url) = 0;
  virtual void onProgress(const char *url, int percent) = 0;
  // Before onAnswer, with the headers of every response of the transfer;
  // false drops the answer without onAnswer or onError.
  virtual bool acceptAnswer(const char *url, const OvHttpHeaders &headers) = 0;
};

namespace OvHttp
{
enum Method : int32_t
{
  POST = 0,
  GET = 1,
};

// What every transfer starts from; each transfer takes its own copy.
struct Settings
{
  int32_t connectTimeout = 15; // seconds
  int32_t totalTimeout = 0;    // seconds, 0: no limit
  bool verbose = false;        // libcurl's transfer dump, masked, into the log
  // Host (lower case) to CA bundle path; "*" applies to every other host.
  std::map<std::string, std::string> caBundles;
  // When not empty, hosts are resolved through these servers first.
  OvStringSet dnsServers;
  std::string agentSuffix;
  // An answer (or its headers) beyond this ends the transfer with code 63.
  uint64_t maxAnswerBytes = uint64_t(1) << 30;
  // Hosts (lower case) that get the machine identifier header.
  std::set<std::string> machineIdHosts;
};

struct HttpReq
{
  struct Part
  {
    std::string fileName; // may be empty
    OvBytes data;
  };
  typedef std::map<std::string, Part> Parts;

  HttpReq(const std::string &url, const OvHttpFields &fields, const OvHttpFields &headers, Method method,
    int32_t connect_timeout, int32_t total_timeout, IHttpCallback *callback);
  HttpReq(const std::string &url, const OvHttpFields &fields, Method method, int32_t connect_timeout,
    int32_t total_timeout, int32_t low_speed_time, IHttpCallback *callback);
  HttpReq(const std::string &url, const OvHttpFields &fields, Method method, int32_t connect_timeout,
    int32_t total_timeout, IHttpCallback *callback);
  HttpReq(const std::string &url, const OvBytes &body, const OvHttpFields &headers, int32_t connect_timeout,
    int32_t total_timeout, IHttpCallback *callback);
  HttpReq(const std::string &url, const OvBytes &body, int32_t connect_timeout, int32_t total_timeout,
    IHttpCallback *callback);
  HttpReq(const std::string &url, const Parts &parts, int32_t connect_timeout, int32_t total_timeout,
    IHttpCallback *callback);
  HttpReq(const std::string &url, Method method, int32_t connect_timeout, int32_t total_timeout,
    IHttpCallback *callback);
  virtual ~HttpReq() = default;

  virtual bool isStopped() const { return false; }

  // The fields in name order as name=value joined by '&', values encoded.
  std::string formBody() const;
  // Letters and digits stay, a blank is '+', every other byte "%xx".
  static std::string urlEncode(const std::string &text);
  // The multipart body of `parts` with a random boundary that occurs in no
  // part; both empty without parts.
  void multipartBody(OvBytes &out, std::string &boundary) const;
  bool hasHeader(const std::string &name) const;
  void dropHeader(const std::string &name);

  // One blocking transfer on the calling thread, ending in onAnswer, onError
  // or a dropped answer (ov_httpCurl.cpp).
  void perform();

  Method method;
  std::string url;
  OvHttpFields fields;
  OvHttpFields headers;
  Parts parts;
  OvBytes body;
  // Client certificate material: carried, never set by a start function and
  // not used by the transfer.
  OvBytes clientCert, clientKey;
  std::string clientKeyPassword;
  IHttpCallback *callback;
  OvBytes answer;
  OvBytes answerHeaders;
  int32_t connectTimeout;
  int32_t totalTimeout;
  int32_t lowSpeedTime = 10;
  // When not empty, the URL's host is connected at this address while TLS
  // still checks the URL's host name.
  std::string pinnedAddress;
  // When set, the answer's MD5 is computed while it arrives and written here
  // (lower-case hex) before acceptAnswer; the owner keeps it alive until
  // onFinish.
  std::string *answerMd5 = nullptr;
};

class HttpReqAsync : public HttpReq, public OvBetterThread
{
public:
  template <class... A>
  explicit HttpReqAsync(const std::string &url, A &&...args) : HttpReq(url, std::forward<A>(args)...),
                                                              OvBetterThread(url.c_str())
  {}
  ~HttpReqAsync() override;
  bool isStopped() const override { return stopEvent.isSet(); }
  void run() override;
};

// An opaque request handle: only ever given back to Client::cancel.
typedef const void *Handle;

// Start functions, cancel and stopAll may be called from any thread,
// request threads included. Settings are read and written under a lock.
class Client
{
public:
  Client();
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  Settings settings() const;
  void setConnectTimeout(int32_t seconds);
  void setTotalTimeout(int32_t seconds);
  void setVerbose(bool on);
  // An empty path removes the host's entry.
  void setCaBundle(const std::string &host, const std::string &path);
  void setDnsServers(const OvStringSet &servers);
  void setAgentSuffix(const std::string &suffix);
  void setMaxAnswerBytes(uint64_t bytes);
  // The hosts that get the machine identifier on behalf of `owner` (a
  // session: the online services' own hosts), as URLs or "host[:port]"
  // texts, in place of the owner's earlier ones; none withdraws them. The
  // identifier goes to the hosts of every owner.
  void setMachineIdHosts(const void *owner, const OvStringList &urls_or_hosts);

  Handle getAsync(const std::string &url, const OvHttpFields &fields, IHttpCallback *cb);
  Handle getUrlAsync(const std::string &url, IHttpCallback *cb);
  // A 0 time-out is the client's; a 0 low-speed time is 10 s.
  Handle getAsyncTimed(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout, int32_t low_speed_time, IHttpCallback *cb);
  Handle getAsyncLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout, IHttpCallback *cb);
  // The total time-out is taken as given (0: no limit).
  Handle downloadAsync(const std::string &url, int32_t total_timeout, IHttpCallback *cb);
  Handle postHeadersAsync(const std::string &url, const OvHttpFields &fields, const OvHttpFields &headers,
    IHttpCallback *cb);
  Handle postAsync(const std::string &url, const OvHttpFields &fields, IHttpCallback *cb);
  Handle postBodyHeadersAsync(const std::string &url, const OvBytes &body, const OvHttpFields &headers,
    IHttpCallback *cb);
  Handle postBodyAsync(const std::string &url, const OvBytes &body, IHttpCallback *cb);
  Handle postMultipartAsync(const std::string &url, const HttpReq::Parts &parts, IHttpCallback *cb);
  Handle postAsyncLimits(const std::string &url, const OvHttpFields &fields, int32_t connect_timeout,
    int32_t total_timeout, IHttpCallback *cb);
  // Takes ownership of a request built by the caller and starts it; null
  // when the client is stopping (the request is deleted without callbacks).
  Handle start(HttpReqAsync *request);

  // False for a null handle or one no longer held; otherwise the request is
  // asked to stop and ends with onError 42 and onFinish.
  bool cancel(Handle handle);
  // Stops, waits for and deletes every request.
  void stopAll();

private:
  int32_t orDefault(int32_t value, int32_t fallback) const { return value ? value : fallback; }

  mutable OvCritSec settingsLock;
  Settings current;
  std::map<const void *, std::set<std::string>> machineIdOwners;
  OvThreadList requests{0};
};

// The process's client, made on the first call (any thread); libcurl's
// global initialisation runs once with it. It is stopped and freed at exit.
Client *getClient();
} // namespace OvHttp

// Sets base[0], base[1], ... to the strings in order.
void ov_collect_indexed(OvHttpFields &fields, const std::string &base, const OvStringList &values);
