// A Tencent proxy library for the tests: its record names the server of
// $OV_TENPROXY_HOST and $OV_TENPROXY_PORT, its QQ user 123456 with a sign
// that the online-service stand-in knows, and application data. The step
// named by $OV_TENPROXY_FAIL fails: "instance", "init", "info", "cafe" or
// "servers". Each release entry counts into $OV_TENPROXY_RELEASES, a file.
#include <tenProxy.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
const uint8_t qq_sign[] = {0x51, 0x51, 0x00, 0xff, 0x10, 0x20, 0x30, 0x40};
const char app_data[] = "tencent-app-data-7c2e";
const uint8_t cafe_sign[] = {0xca, 0xfe, 0x00, 0x01};

bool failing(const char *step)
{
  const char *fail = getenv("OV_TENPROXY_FAIL");
  return fail && strcmp(fail, step) == 0;
}

void put_word(uint8_t *record, uint32_t at, uint32_t value)
{
  for (int i = 0; i < 4; i++)
    record[at + i] = uint8_t(value >> (8 * i));
}

void released(TenProxy *, int entry)
{
  if (FILE *f = fopen(getenv("OV_TENPROXY_RELEASES"), "a"))
  {
    fprintf(f, "%d\n", entry);
    fclose(f);
  }
}

int login_info(TenProxy *, void *out)
{
  uint8_t *record = static_cast<uint8_t *>(out);
  if (failing("info") || record[0] != (TENPROXY_RECORD_SIZE & 0xff) || record[1] != (TENPROXY_RECORD_SIZE >> 8 & 0xff))
    return 0;
  put_word(record, TENPROXY_QQ_ID_AT, 123456);
  record[TENPROXY_SIGN_LENGTH_AT] = sizeof(qq_sign);
  memcpy(record + TENPROXY_SIGN_AT, qq_sign, sizeof(qq_sign));
  put_word(record, TENPROXY_SERVER_COUNT_AT, failing("servers") ? 0 : 1);
  const char *host = getenv("OV_TENPROXY_HOST");
  for (uint32_t i = 0; host && host[i] && i + 1 < TENPROXY_SERVER_HOST_UNITS; i++)
    record[TENPROXY_SERVER_HOST_AT + 2 * i] = uint8_t(host[i]);
  const char *port = getenv("OV_TENPROXY_PORT");
  put_word(record, TENPROXY_SERVER_PORT_AT, port ? uint32_t(atoi(port)) : 443);
  put_word(record, TENPROXY_APP_DATA_LENGTH_AT, sizeof(app_data) - 1);
  memcpy(record + TENPROXY_APP_DATA_AT, app_data, sizeof(app_data) - 1);
  return 1;
}

int init(TenProxy *) { return failing("init") ? 0 : 1; }

int sign(TenProxy *, int kind, void *buffer, uint32_t *length)
{
  if (failing("cafe") || kind != TENPROXY_SIGN_CYBER_CAFE || *length < sizeof(cafe_sign))
    return 0;
  memcpy(buffer, cafe_sign, sizeof(cafe_sign));
  *length = sizeof(cafe_sign);
  return 1;
}

const TenProxyTable table = {
  login_info,
  init,
  nullptr,
  nullptr,
  nullptr,
  [](TenProxy *p) { released(p, 5); },
  [](TenProxy *p) { released(p, 6); },
  [](TenProxy *p) { released(p, 7); },
  nullptr,
  nullptr,
  sign,
};
TenProxy proxy{&table};
} // namespace

extern "C" __attribute__((visibility("default"))) void Invoke(int number, TenProxy **instance)
{
  if (number == TENPROXY_INVOKE_INSTANCE && !failing("instance"))
    *instance = &proxy;
}
