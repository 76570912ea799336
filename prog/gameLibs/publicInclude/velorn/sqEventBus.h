// Named events from native code and scripts to script handlers in every
// bound VM. Sending only queues; each VM's queue is drained by
// process_events on that VM's own thread.
#pragma once

#include <velorn.h>

#include <json/value.h>
#include <stdint.h>

#include <functional>

class SqModules;

namespace sqeventbus
{
// Joins an event name and its source in by-name texts; kept for callers
// that build such texts (the bus itself queues hashes).
constexpr char EVENT_SOURCE_SEP_CHAR = '|';
constexpr int MAX_BOUND_VMS = 4;

// FNV-1a, 32 bits: events and sources are known to the bus by this hash only.
constexpr uint32_t fnv1a(const char *s)
{
  uint32_t h = 0x811C9DC5u;
  for (; *s; s++)
    h = (h ^ uint8_t(*s)) * 0x01000193u;
  return h;
}

// Binds the module manager's VM under vm_id and registers the module
// "eventbus" in it. False, nothing bound, when the VM is bound already or
// MAX_BOUND_VMS are.
bool bind(SqModules *module_mgr, const char *vm_id, bool freeze_written_payloads, bool freeze_delivered_payloads);
// Drops the VM with everything queued or subscribed for it; before the VM closes.
void unbind(HSQUIRRELVM vm);
// Calls the handlers of everything queued for the VM so far; on its thread.
void process_events(HSQUIRRELVM vm);

// Any thread; a null source is "native". The payload is copied.
void send_event(const char *event_name, const Json::Value &payload, const char *source = nullptr);
void send_event_no_payload(const char *event_name, const char *source = nullptr);
bool has_listeners_native(const char *event_name, const char *source = nullptr);

// The payload table a fill callback of write_event_main_thread builds: a
// new, empty table of the receiving VM, whose named slots it sets.
class Value
{
public:
  Value(HSQUIRRELVM vm, const HSQOBJECT &table) : vm(vm), table(table) {}
  HSQUIRRELVM getVM() const { return vm; }
  void setNull(const char *key);
  void setBool(const char *key, bool v);
  void setInt(const char *key, SQInteger v);
  void setFloat(const char *key, SQFloat v);
  void setStr(const char *key, const char *s, SQInteger len = -1);
  // Pops the value on top of the VM's stack into the slot (a blob, a table
  // the caller built).
  void setFromStack(const char *key);

private:
  HSQUIRRELVM vm;
  HSQOBJECT table;
};
using ValueFill = std::function<void(Value &)>;
// Main thread only. Builds the payload once in every VM that listens, by
// calling fill with that VM's table, and queues it for the VM's handlers:
// they share the one table. The fill never runs when nobody listens.
void write_event_main_thread(const char *event_name, const ValueFill &fill, const char *source = nullptr);

// Script payloads travel between VMs as JSON documents instead of script
// copies while on (for VMs run by different threads): blobs and instances in
// their JSON forms, and a payload holding a value JSON has no form for (a
// function, generator, thread or user data) fails the send with the script
// error "a <type> has no JSON form".
void set_mtsafe_mode(bool on);
} // namespace sqeventbus
