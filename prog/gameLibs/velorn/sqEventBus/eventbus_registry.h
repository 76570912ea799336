// The bus's state shared by the native interface and the script module.
// Locks are taken in this order only: the registry lock, one entry's
// handler-table lock (released before the queue is touched), that entry's
// queue lock. No entry lock is held while a handler runs.
#pragma once

#include "eventbus_payload.h"
#include <velorn/sqEventBus.h>

#include <osApiWrappers/kvl_rwLock.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace sqeventbus
{
struct Handler
{
  uint32_t eventHash;
  ScriptRef closure;
  bool oneHit;
  std::vector<uint32_t> sources; // sorted, unique; empty: every source

  bool accepts(uint32_t source) const;
};

struct QueuedEvent
{
  ScriptRef closure; // null: matched when processed, by the two hashes
  uint32_t eventHash;
  uint32_t sourceHash;
  JsonVariant payload;
};

struct VmEntry
{
  HSQUIRRELVM vm;
  bool freezeWritten, freezeDelivered;
  std::vector<Handler> handlers; // by event hash; newest first within one hash
  spin_rw_word_t handlersLock{0};
  std::vector<QueuedEvent> queue;
  std::mutex queueLock;
};

struct Registry
{
  OSReentrantReadWriteLock lock;
  std::unique_ptr<VmEntry> vms[MAX_BOUND_VMS];
  int count = 0;
  std::atomic<int> inSend{0};
  std::atomic<bool> mtsafe{false};

  VmEntry *find(HSQUIRRELVM vm) const;
};
Registry &registry();

enum class Collected
{
  NONE,
  BY_NAME, // matched, but the sender is not on the main thread
  LIST,
};
// The closures of the handlers matching the event, in table order; one-hit
// records are removed as they are taken. Off the main thread (unless
// take_anywhere) the first match stops the walk with BY_NAME.
Collected collect_handlers(VmEntry &e, uint32_t event, uint32_t source, bool take_anywhere, std::vector<ScriptRef> &out);
bool has_match(VmEntry &e, uint32_t event, uint32_t source);
// One event per closure (the last one takes the payload), or one by name.
void queue_event(VmEntry &e, Collected c, std::vector<ScriptRef> &closures, uint32_t event, uint32_t source,
  JsonVariant &&payload);

void register_module(SqModules *module_mgr, const char *vm_id);
} // namespace sqeventbus
