// Fetches one package-server file through OvpmasterGetFile, as the launcher
// does, and checks it against a local copy:
//   ov_fetch_tool -url PACKAGE_SERVER_URL -proj NAME -ca CA_FILE
//                 [-fallback HOST_OR_ADDRESS ...] [-dns ADDRESS:PORT ...]
//                 [-retries N] [-expect FILE]
// The library's log goes to stderr. Prints "fetched BYTES bytes, md5 HEX"
// or "failed with code N". Exit 0 when the file arrived (and equals the
// -expect file), 1 otherwise, 2 on bad usage.
#include "ov_cmdLine.h"
#include "ov_file.h"
#include "ov_log.h"
#include "ov_ovpmaster.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

namespace
{
class Result : public IHttpCallback
{
public:
  bool isAlive(const char *) override { return true; }
  void onAnswer(const char *, const OvBytes &a) override { answer = a, ok = true; }
  void onError(const char *, int c) override { code = c; }
  void onFinish(const char *) override { done.set(); }
  void onProgress(const char *, int) override {}
  bool acceptAnswer(const char *, const OvHttpHeaders &) override { return true; }

  OvEvent done;
  OvBytes answer;
  bool ok = false;
  int code = 0;
};

void to_stderr(const char *text) { fputs(text, stderr); }

std::string md5_hex(const OvBytes &data)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return ov_hex_lower(digest, length);
}
} // namespace

int main(int argc, char **argv)
{
  ov_log_set_sink(to_stderr);
  OvCmdLine args;
  if (!args.parse(argv, argc, 1) || args.getValue("url").empty() || args.getValue("ca").empty())
  {
    fprintf(stderr, "usage: %s -url URL -proj NAME -ca CA [-fallback H]... [-dns A:P]... [-retries N] [-expect F]\n",
      argv[0]);
    return 2;
  }
  OvHttp::Client *client = OvHttp::getClient();
  client->setCaBundle("*", args.getValue("ca"));
  client->setDnsServers(args.getValues("dns"));
  const std::set<std::string> fallbacks = args.getValues("fallback");
  const int retries = args.getValue("retries").empty() ? 5 : atoi(args.getValue("retries").c_str());

  Result result;
  auto *fetch = new OvpmasterGetFile(retries, OvStringList(fallbacks.begin(), fallbacks.end()), "");
  if (!fetch->get(args.getValue("url"), {{"proj", args.getValue("proj")}}, &result))
  {
    delete fetch;
    printf("failed to start\n");
    return 1;
  }
  result.done.wait(OV_WAIT_INFINITE);
  client->stopAll();
  if (!result.ok)
  {
    printf("failed with code %d\n", result.code);
    return 1;
  }
  printf("fetched %zu bytes, md5 %s\n", result.answer.size(), md5_hex(result.answer).c_str());
  if (!args.getValue("expect").empty())
  {
    OvBytes expected;
    if (!ov_read_file(OvPath(args.getValue("expect").c_str()), expected) || expected != result.answer)
    {
      printf("the file differs from %s\n", args.getValue("expect").c_str());
      return 1;
    }
    printf("the file equals %s\n", args.getValue("expect").c_str());
  }
  return 0;
}
