/*
 * Turns the login record of the Tencent client's proxy library into a multipart login post.
 * buildRequest loads the library, gets and initialises an instance, and reads the record and the
 * cyber-cafe sign before it builds the parts, so the order of the steps matters. Numbers are
 * picked out of the raw record by byte offset through word_at. The server address found there is
 * stored in four session parameters before the post starts. Apart from a missing cafe sign, a step
 * that fails before the post leaves through fail.
 */
#include "ov_tencentLogin.h"

#include "ov_log.h"
#include "ov_text.h"

#include <tenProxy.h>

#include <string.h>
#include <vector>

namespace
{
// Reads four bytes, lowest first: 40 E2 01 00 gives 0x0001E240, which is 123456. The caller must
// keep at + 3 inside the record, as nothing is checked here.
uint32_t word_at(const std::vector<uint8_t> &record, uint32_t at)
{
  return uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
         uint32_t(record[at + 3]) << 24;
}

// Releases the proxy instance on every way out of the login.
struct Instance
{
  TenProxy *proxy = nullptr;
  ~Instance()
  {
    if (!usable())
      return;
    proxy->table->release7(proxy);
    proxy->table->release6(proxy);
    proxy->table->release5(proxy);
  }
  // Null and the all-ones pointer both mean that no instance was given; the destructor uses the
  // same test, so it calls no release entry through either.
  bool usable() const { return proxy && proxy != reinterpret_cast<TenProxy *>(~uintptr_t(0)); }
};
} // namespace

// Returns false so that a failing step can report itself and leave buildRequest in one statement.
bool OvSession::TencentLoginAction::fail(uint32_t code, const char *line)
{
  ov_log("%s", line);
  finish(code, nullptr);
  markDone();
  return false;
}

bool OvSession::TencentLoginAction::buildRequest()
{
  TenProxyInvoke invoke = nullptr;
  if (!tenproxy_load(&invoke))
    return fail(OV_ST_NO_PROXY, "Couldn't load the Tencent proxy library");
  Instance instance;
  if (invoke)
    invoke(TENPROXY_INVOKE_INSTANCE, &instance.proxy);
  if (!instance.usable())
    return fail(OV_ST_FAIL, "Couldn't get Tencent proxy instance");
  if (!instance.proxy->table->init(instance.proxy))
    return fail(OV_ST_PROXY_INIT, "Couldn't init Tencent proxy");
  std::vector<uint8_t> record(TENPROXY_RECORD_SIZE, 0);
  const uint32_t size = TENPROXY_RECORD_SIZE;
  // The record carries its own size in its first four bytes before the call; the test proxy
  // library refuses one that does not.
  memcpy(record.data(), &size, sizeof(size));
  if (!instance.proxy->table->getLoginInfo(instance.proxy, record.data()))
    return fail(OV_ST_FAIL, "Couldn't get QQ login info");
  const uint32_t qq_id = word_at(record, TENPROXY_QQ_ID_AT);
  const uint32_t sign_length = record[TENPROXY_SIGN_LENGTH_AT];
  ov_log("QQ user ID: %u", qq_id);
  ov_log("QQ sign length: %u", sign_length);

  uint8_t cafe[512] = {};
  uint32_t cafe_length = sizeof(cafe);
  if (!instance.proxy->table->getSign(instance.proxy, TENPROXY_SIGN_CYBER_CAFE, cafe, &cafe_length))
  {
    ov_log("Couldn't get Cyber Cafe sign");
    // The cafe sign is optional: a zero length leaves its part out and the login goes on.
    cafe_length = 0;
  }
  // The length comes back from the library, so it is cut to the buffer before the bytes are copied
  // from it.
  cafe_length = std::min<uint32_t>(cafe_length, sizeof(cafe));
  ov_log("QQ Cyber Cafe sign length: %u", cafe_length);

  OvHttp::HttpReq::Parts parts;
  const std::string id_text = std::to_string(qq_id);
  parts["qq_id"] = OvHttp::HttpReq::Part{std::string(), OvBytes(id_text.begin(), id_text.end())};
  const uint8_t *sign = record.data() + TENPROXY_SIGN_AT;
  parts["qq_sign"] = OvHttp::HttpReq::Part{std::string(), OvBytes(sign, sign + sign_length)};
  if (cafe_length)
    parts["qq_nc_sign"] = OvHttp::HttpReq::Part{std::string(), OvBytes(cafe, cafe + cafe_length)};
  addCommonParts(parts, std::string());

  if (word_at(record, TENPROXY_SERVER_COUNT_AT) == 0)
    return fail(OV_ST_FAIL, "Tencent server list is empty");
  // Application data is the Tencent client's launch secret: its length only.
  const uint32_t app_length =
    std::min<uint32_t>(word_at(record, TENPROXY_APP_DATA_LENGTH_AT), TENPROXY_RECORD_SIZE - TENPROXY_APP_DATA_AT);
  // Built from pointer and length, so zero bytes inside the data are kept.
  session->setTencentAppData(std::string((const char *)record.data() + TENPROXY_APP_DATA_AT, app_length));
  if (app_length)
    ov_log("Tencent AppData: %u bytes", app_length);
  else
    ov_log("Tencent AppData: none");

  std::u16string host;
  // The host ends at the first zero unit or at the field's last unit, so a host that fills the
  // field needs no terminator.
  for (uint32_t i = 0; i < TENPROXY_SERVER_HOST_UNITS; i++)
  {
    const uint32_t at = TENPROXY_SERVER_HOST_AT + 2 * i;
    const char16_t unit = char16_t(record[at] | record[at + 1] << 8);
    if (!unit)
      break;
    host.push_back(unit);
  }
  const uint32_t port = word_at(record, TENPROXY_SERVER_PORT_AT);
  std::string base("https://");
  base.append(ov_wide_to_acp(host));
  if (port != 443)
  {
    base.push_back(':');
    base.append(std::to_string(port));
  }
  const struct
  {
    uint32_t param;
    const char *path;
  } urls_of_server[] = {
    {6, "/login.php"}, {7, "/login_token.php"}, {24, "/purchase_gold.php"}, {25, "/payment_conf.php"}};
  for (const auto &row : urls_of_server)
    if (session->setParam(row.param, (base + row.path).c_str()) != OV_ST_OK)
      return fail(OV_ST_FAIL, "The Tencent server's address is no URL");
  return startPostMultipart(base + "/login.php", parts);
}
