// The way back from worker threads to scripts.
//
// Script closures may be called, and their references released, only on the
// main thread while their VM is open. A worker wraps a closure holder and its
// result in a callback record and pushes it onto the one ScriptCbQueue; the
// push wakes the main loop, which runs the records one at a time.
//
// Ownership: the queue owns what it holds. A push that the queue refuses
// (it is closed while the scripts shut down or reload) hands the record back
// to the pusher. Every holder is freed through release_closure_on_main_thread:
// on the main thread it drops its reference at once; elsewhere the release
// waits for the main thread; once its VM has closed, the record is freed
// without touching the VM.
#pragma once

#include <ov_threads.h>
#include <ovload/ovd_interfaces.h>

#include <velorn.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

struct SqClosureHolder
{
  // Takes a strong reference to `value`; main thread only.
  SqClosureHolder(HSQUIRRELVM vm, const HSQOBJECT &value);
  HSQUIRRELVM vm;
  HSQOBJECT value;
  // The closure's display name, the text of a string, else "" (taken at
  // creation, so that any thread may compare it).
  std::string name;
};

void release_closure_on_main_thread(SqClosureHolder *holder);
struct SqClosureHolderRelease
{
  void operator()(SqClosureHolder *holder) const { release_closure_on_main_thread(holder); }
};
using SqClosureHolderPtr = std::unique_ptr<SqClosureHolder, SqClosureHolderRelease>;

// The script host tells which VMs are open: holders of a closed VM are freed
// without a release. `script_vm_closing` first releases, on the main thread,
// what workers handed over for that VM.
void script_vm_opened(HSQUIRRELVM vm);
void script_vm_closing(HSQUIRRELVM vm);
// Releases handed over by workers; main thread.
void release_pending_closures();

class ScriptCbBase
{
public:
  explicit ScriptCbBase(bool remove_duplicates) : removeDuplicates(remove_duplicates) {}
  virtual ~ScriptCbBase() = default;
  // Calls the closure with this record's values; true on success.
  virtual bool call(SqClosureHolder *holder) = 0;
  virtual SqClosureHolder *holder() const = 0;

  // Pushes onto the queue; the record comes back when the queue refuses it.
  static std::unique_ptr<ScriptCbBase> post(std::unique_ptr<ScriptCbBase> cb);
  // Runs the record now, on the main thread; the caller keeps it.
  void callVelorn();
  // Same display name as `with`; duplicates are recognised by it.
  bool callbackEqual(const SqClosureHolder *with) const;

  const bool removeDuplicates;

protected:
  // Pushes the closure and `this` null, then `push_args` its arguments, and
  // calls; failures are printed through the VM's error print function.
  template <class PushArgs>
  static bool callClosure(SqClosureHolder *holder, int arg_count, PushArgs push_args);
};

// Owns its holder.
class ScriptCbOwner : public ScriptCbBase
{
public:
  explicit ScriptCbOwner(SqClosureHolderPtr cb);
  SqClosureHolder *holder() const override { return closure.get(); }

protected:
  SqClosureHolderPtr closure;
};

class ScriptCbOwnerVoid final : public ScriptCbOwner
{
public:
  using ScriptCbOwner::ScriptCbOwner;
  bool call(SqClosureHolder *holder) override;
};

class ScriptCbOwnerBool final : public ScriptCbOwner
{
public:
  ScriptCbOwnerBool(SqClosureHolderPtr cb, bool v) : ScriptCbOwner(std::move(cb)), value(v) {}
  bool call(SqClosureHolder *holder) override;
  const bool value;
};

class ScriptCbOwnerInt final : public ScriptCbOwner
{
public:
  ScriptCbOwnerInt(SqClosureHolderPtr cb, int32_t v) : ScriptCbOwner(std::move(cb)), value(v) {}
  bool call(SqClosureHolder *holder) override;
  const int32_t value;
};

class ScriptCbOwnerString final : public ScriptCbOwner
{
public:
  ScriptCbOwnerString(SqClosureHolderPtr cb, std::string v) : ScriptCbOwner(std::move(cb)), value(std::move(v)) {}
  bool call(SqClosureHolder *holder) override;
  const std::string value;
};

class ScriptCbOwnerStringUint final : public ScriptCbOwner
{
public:
  ScriptCbOwnerStringUint(SqClosureHolderPtr cb, std::string s, uint32_t n) :
    ScriptCbOwner(std::move(cb)), text(std::move(s)), number(n)
  {}
  bool call(SqClosureHolder *holder) override;
  const std::string text;
  const uint32_t number;
};

// The synchronous exchange of the CDN configuration request: the script gets
// a copy of the requester's map and its answer is written back, unless the
// requester cancelled because it stopped waiting.
class TableScriptCbOwnerCdnTable final : public ScriptCbOwner
{
public:
  using TextMap = std::map<std::string, std::string>;
  // `map` and `done` belong to the requester, which waits for `done` (or the
  // script shutdown) and calls `cancel` when it gives up.
  TableScriptCbOwnerCdnTable(SqClosureHolderPtr cb, TextMap *map, OvEvent *done);
  ~TableScriptCbOwnerCdnTable() override;
  bool call(SqClosureHolder *holder) override;
  void cancel();

private:
  OvCritSec lock;
  const TextMap copy;
  TextMap *requesterMap;
  OvEvent *doneEvent;
  bool cancelled = false;
};

// Refers to a holder owned elsewhere (a SqMainHolder).
class ScriptCbCallee : public ScriptCbBase
{
public:
  ScriptCbCallee(SqClosureHolder *cb, bool remove_duplicates);
  SqClosureHolder *holder() const override { return closure; }

private:
  SqClosureHolder *closure;
};

class ScriptCbCalleeBool final : public ScriptCbCallee
{
public:
  ScriptCbCalleeBool(SqClosureHolder *cb, bool remove_duplicates, bool v) : ScriptCbCallee(cb, remove_duplicates), value(v) {}
  bool call(SqClosureHolder *holder) override;
  const bool value;
};

class ScriptCbCalleeInt final : public ScriptCbCallee
{
public:
  ScriptCbCalleeInt(SqClosureHolder *cb, bool remove_duplicates, int32_t v) : ScriptCbCallee(cb, remove_duplicates), value(v) {}
  bool call(SqClosureHolder *holder) override;
  const int32_t value;
};

class ScriptCbCalleeString final : public ScriptCbCallee
{
public:
  ScriptCbCalleeString(SqClosureHolder *cb, bool remove_duplicates, std::string v) :
    ScriptCbCallee(cb, remove_duplicates), value(std::move(v))
  {}
  bool call(SqClosureHolder *holder) override;
  const std::string value;
};

// A download's status as the script's table: each byte quantity as a value
// and a unit (0 bytes, 1 KiB, 2 MiB, 3 GiB), then seeds, eta and active time.
class ScriptCbCalleeNetwork final : public ScriptCbCallee
{
public:
  ScriptCbCalleeNetwork(SqClosureHolder *cb, bool remove_duplicates, const OvdNetStatus *status);
  bool call(SqClosureHolder *holder) override;
  const OvdNetStatus value;
};

// A byte quantity as the status table shows it.
struct ScaledBytes
{
  float value;
  int unit;
};
ScaledBytes scale_bytes(int64_t bytes);

// The one queue. Any thread may push, clear and remove; `process` runs on
// the main thread and holds the lock only to take a record and to read the
// size, so a running callback may push.
class ScriptCbQueue
{
public:
  static ScriptCbQueue &instance();

  // Null for an accepted record; the record itself when the queue is closed.
  std::unique_ptr<ScriptCbBase> push(std::unique_ptr<ScriptCbBase> cb);
  // Runs the oldest record; true when more are left.
  bool process();
  // Every record whose closure is the holder's own closure.
  void removeByOwner(const SqClosureHolder *holder);
  void clear();
  void close();
  void reopen();
  bool isActive();
  size_t size();

private:
  bool active = true;
  OvCritSec lock;
  // libstdc++ keeps a deque of pointers in blocks of 64.
  std::deque<ScriptCbBase *> queue;
};

// The main-thread owner of one closure that native code keeps for later.
class SqMainHolder
{
public:
  SqMainHolder() = default;
  ~SqMainHolder() { reset(); }
  SqMainHolder(const SqMainHolder &) = delete;
  SqMainHolder &operator=(const SqMainHolder &) = delete;

  // Main thread: drops queued callbacks of the closure, then the closure.
  void reset();
  // Main thread; a value other than a closure only with `accept_non_closure`.
  void assign(HSQUIRRELVM vm, const HSQOBJECT &value, bool accept_non_closure);
  SqClosureHolder *get() const { return closure.get(); }
  // Hands the closure over to a record that calls it once; the holder is empty after.
  SqClosureHolderPtr take() { return std::move(closure); }

private:
  SqClosureHolderPtr closure;
};
