// The two package-server requests of one application update, with the
// decisions left to a subclass: first the version query ("/launcher/version.php"
// with app_id), sent again to each fallback host and then to the fallback
// address after every failure but an abort (42); then, when the subclass
// asks for it, the download ("/launcher/update.php" with app_id, consist=1
// and the local version) through the package server's file hand-out with
// retries.
//
// Threads: every IHttpCallback slot and every subclass decision runs on a
// request thread. The object counts its requests from their start to their
// onFinish; the most derived destructor calls `waitRequestsFinished` before
// anything the callbacks use goes away.
#pragma once

#include <ov_http.h>
#include <ov_text.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <string>

// The package server's version query and update hand-out of an application.
constexpr char LAUNCHER_VERSION_PATH[] = "/launcher/version.php";
constexpr char LAUNCHER_UPDATE_PATH[] = "/launcher/update.php";

class AppUpdater : public IHttpCallback
{
public:
  AppUpdater(int32_t retry_count, std::string base_url, OvStringList fallback_hosts, std::string fallback_address);
  ~AppUpdater() override;

  bool isAlive(const char *) override { return true; }
  void onAnswer(const char *url, const OvBytes &answer) override;
  void onError(const char *url, int code) override;
  void onFinish(const char *url) override;
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *url, const OvHttpHeaders &headers) override;

  // Starts the version query; a request the client refuses is a version
  // error 2 at once.
  void startVersionQuery();
  // Starts the download (the version phase ends); a refused request is an
  // update error 2 at once.
  void startDownload();

protected:
  virtual std::string appId() = 0;
  virtual std::string localVersion() = 0;
  virtual bool stopRequested() = 0;
  // `has_update`: the server's version text differs from the local one.
  virtual void onVersion(bool has_update) = 0;
  virtual void onVersionError(int code) = 0;
  virtual void onUpdate(const OvBytes &data, const std::string &content_type) = 0;
  virtual void onUpdateError(int code) = 0;

  // Blocks until every started request has delivered its onFinish.
  void waitRequestsFinished();

private:
  void sendVersionQuery();
  void requestStarted();

  const int32_t retryCount;
  std::atomic<bool> versionPhase{true};
  bool fallbackActive = false;
  std::string contentType;
  const std::string baseUrl;
  const OvStringList fallbackHosts;
  const std::string fallbackAddress;
  size_t nextFallback = 0;
  std::string versionUrl;

  std::mutex requestsLock;
  std::condition_variable requestsDone;
  int runningRequests = 0;
};

// The HTTP layer's text for an error code of IHttpCallback::onError.
const char *http_error_text(int code);
