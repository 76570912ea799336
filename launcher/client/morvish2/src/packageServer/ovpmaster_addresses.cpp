/*
 * Keeps the package server's base address, fallback address and fallback hosts in one process-wide
 * object that script natives write and the plain getters read. Each setter stores its value first
 * and then passes it to the online session if the run state has one, so a value set without a
 * session is still kept here. The base address and the fallback hosts are also registered for the
 * launcher's CA bundle.
 */
#include "ovpmaster_addresses.h"

#include "ca_bundle.h"
#include "run_state.h"
#include "run_state_natives.h"

#include <ov_file.h>
#include <ov_sessionIface.h>

#include <korvelModuleArgs.h>

#include <iterator>

namespace
{
// Session ids of the settings.
constexpr uint32_t GAME_VERSION_URL = 9, OVP_DOWNLOAD_URL = 10;
constexpr uint32_t USE_FALLBACK_ADDRESS = 18, FALLBACK_ADDRESS = 19, FALLBACK_HOSTS = 45;

struct Addresses
{
  std::string baseUrl = KV_OVPMASTER_URL;
  std::string fallbackIp = KV_OVPMASTER_FALLBACK_IP;
  OvStringList fallbackHosts;
};

Addresses &addresses()
{
  static Addresses a;
  return a;
}

// A server the scripts name is verified with the launcher's own CA bundle,
// as the built-in package hosts are.
void trust_launcher_ca(const std::string &url)
{
  prepare_https_ca(url.c_str(), ov_path_join(ov_exe_folder(), CA_BUNDLE_FILE).c_str());
}

SQInteger overrideOvpmaster(HSQUIRRELVM vm)
{
  const char *given = nullptr;
  if (!bindvelorn::get_string_arg(vm, 2, &given))
    return SQ_ERROR;
  std::string address = given;
  if (address.empty())
    address = KV_OVPMASTER_URL;
  const size_t colon = address.find(':');
  if (colon == std::string::npos || colon == 0)
    address = "https://" + address;
  addresses().baseUrl = address;
  trust_launcher_ca(address);
  if (IOvmira2Session *session = native_run_state(vm).session)
  {
    session->setParam(GAME_VERSION_URL, (address + "/ovitem/get_version.php").c_str());
    session->setParam(OVP_DOWNLOAD_URL, (address + "/ovitem/get_ovp.php").c_str());
  }
  return 0;
}

SQInteger ovpmasterFallbackIp(HSQUIRRELVM vm)
{
  const char *given = nullptr;
  if (!bindvelorn::get_string_arg(vm, 2, &given))
    return SQ_ERROR;
  const std::string address = given;
  addresses().fallbackIp = address;
  if (IOvmira2Session *session = native_run_state(vm).session)
  {
    // An empty address only clears the switch; the session's address parameter is not written
    // then.
    session->setIntParam(USE_FALLBACK_ADDRESS, address.empty() ? 0 : 1);
    if (!address.empty())
      session->setParam(FALLBACK_ADDRESS, address.c_str());
  }
  return 0;
}

SQInteger ovpmasterFallbackHosts(HSQUIRRELVM vm)
{
  // Anything but an array leaves the earlier list in place and raises no script error, whereas an
  // empty array clears the list.
  if (sq_gettype(vm, 2) != OT_ARRAY)
    return 0;
  OvStringList hosts;
  sq_push(vm, 2);
  sq_pushnull(vm);
  while (sq_next(vm, -2) == SQ_OK)
  {
    const SQChar *s = nullptr;
    if (sq_gettype(vm, -1) == OT_STRING && sq_getstring(vm, -1, &s) == SQ_OK)
      hosts.push_back(s);
    // sq_next pushed a key and a value; both must go so that the iterator is on top again for the
    // next round. The pop after the loop removes the iterator and the pushed array.
    sq_pop(vm, 2);
  }
  sq_pop(vm, 2);
  addresses().fallbackHosts = hosts;
  for (const std::string &host : hosts)
    trust_launcher_ca("https://" + host);
  if (IOvmira2Session *session = native_run_state(vm).session)
  {
    // These pointers borrow from `hosts`, which must stay unchanged until the session call
    // returns.
    std::vector<const char *> texts;
    for (const std::string &h : hosts)
      texts.push_back(h.c_str());
    session->setFallbackHosts(FALLBACK_HOSTS, texts.data(), uint32_t(texts.size()));
  }
  return 0;
}

// Exact argument counts, this included.
const bindvelorn::PlainNative OVPMASTER_ADDRESSES_FUNCTIONS[] = {
  {"overrideOvpmaster", overrideOvpmaster, 2},
  {"ovpmasterFallbackIp", ovpmasterFallbackIp, 2},
  {"ovpmasterFallbackHosts", ovpmasterFallbackHosts, 2},
};
} // namespace

const std::string &ovpmaster_base_url() { return addresses().baseUrl; }
const std::string &ovpmaster_fallback_ip() { return addresses().fallbackIp; }
const OvStringList &ovpmaster_fallback_hosts() { return addresses().fallbackHosts; }

void reset_ovpmaster_addresses() { addresses() = Addresses(); }

void add_ovpmaster_functions(HSQUIRRELVM v, LauncherRunState &state)
{
  add_run_state_natives(v, OVPMASTER_ADDRESSES_FUNCTIONS, int(std::size(OVPMASTER_ADDRESSES_FUNCTIONS)), state);
}
