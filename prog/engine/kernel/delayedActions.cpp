// The delayed-action queue and the idle-cycle registry.
//
// The queue is one process-wide list of records under a critical section.
// perform_delayed_actions holds the lock only while it looks at the list,
// never while a record runs; a running record's slot is cleared first, and
// only the outermost call compacts the cleared slots away, so nested calls
// and the outer walk keep valid indices.
#include <util/kvl_delayedAction.h>
#include <osApiWrappers/kvl_critSec.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_timeBase.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string.h>
#include <utility>
#include <vector>

namespace
{
constexpr int DEFAULT_QUOTA_USEC = 40000;
constexpr int64_t LAG_REPORT_USEC = 100000;
constexpr size_t NAME_SHOWN = 191;

struct DelayedRecord
{
  DelayedAction *action = nullptr;
  delayed_callback cb = nullptr;
  void *arg = nullptr;
  const char *name = nullptr;
  bool empty() const { return !action && !cb; }
  const char *kind() const { return action ? "action" : "callback"; }
};

// Newlines and tabs become spaces, at most 191 characters, "?" when none.
struct ShownName
{
  explicit ShownName(const char *name)
  {
    if (!name)
      name = "?";
    size_t n = strnlen(name, NAME_SHOWN);
    for (size_t i = 0; i < n; i++)
      text[i] = (name[i] == '\n' || name[i] == '\r' || name[i] == '\t') ? ' ' : name[i];
    text[n] = '\0';
  }
  char text[NAME_SHOWN + 1];
};

void run_record(const DelayedRecord &r)
{
  int64_t start = ref_time_ticks();
  struct LagReport
  {
    int64_t start;
    const char *name;
    ~LagReport()
    {
      int64_t usec = get_time_usec_since(start);
      if (usec > LAG_REPORT_USEC && log_lag_warning_hook)
        log_lag_warning_hook(ShownName(name).text, double(usec) / 1000.0);
    }
  } report{start, r.name};
  if (r.action)
  {
    std::unique_ptr<DelayedAction> owned(r.action); // freed even when it throws
    owned->performAction();
  }
  else
    r.cb(r.arg);
}

class DelayedActionQueue
{
public:
  DelayedActionQueue()
  {
    // The log must outlive the queue: its teardown reports dropped records.
    (void)get_log_filename();
    create_critical_section(lock, "delayed");
    normal.reserve(8);
  }

  ~DelayedActionQueue()
  {
    std::vector<DelayedRecord> mainList, bufferedList;
    enter_critical_section(lock);
    teardown = true;
    mainList.swap(normal);
    bufferedList.swap(buffered);
    leave_critical_section(lock);
    drop(mainList, "main");
    drop(bufferedList, "buffered");
    destroy_critical_section(lock);
  }

  void post(const DelayedRecord &r)
  {
    KVL_ASSERT_RETURN(!r.empty());
    // Once torn down the lock is gone too: refuse without touching it.
    if (!teardown.load())
    {
      ScopedCritSec guard(lock);
      if (!teardown.load())
      {
        normal.push_back(r);
        return;
      }
    }
    logwarn("delayed %s <%s> posted after teardown started, dropped", r.kind(), ShownName(r.name).text);
    delete r.action;
  }

  int perform()
  {
    enter_critical_section(lock);
    if (normal.empty())
    {
      appendBuffered();
      leave_critical_section(lock);
      return 0;
    }
    depth++;
    int performed = 0;
    bool overQuota = false;
    int64_t start = ref_time_ticks();
    bool locked = true;
    try
    {
      for (size_t i = 0; i < normal.size() && !overQuota; i++)
      {
        DelayedRecord r = normal[i];
        if (r.empty() || (r.action && !r.action->precondition()))
          continue;
        normal[i] = DelayedRecord{};
        leave_critical_section(lock);
        locked = false;
        run_record(r);
        performed++;
        overQuota = get_time_usec_since(start) > quotaUsec;
        enter_critical_section(lock);
        locked = true;
      }
    }
    catch (...)
    {
      // A record that throws ends the walk the same way: a depth left raised
      // would stop every later compaction, and each call would then walk all
      // the slots ever cleared.
      if (!locked)
        enter_critical_section(lock);
      leaveWalk();
      leave_critical_section(lock);
      throw;
    }
    leaveWalk();
    int left = 0;
    if (overQuota)
      for (const DelayedRecord &r : normal)
        left += r.empty() ? 0 : 1;
    int bufferedCount = int(buffered.size());
    appendBuffered();
    leave_critical_section(lock);
    if (overQuota)
      logwarn("stop perform_delayed_actions() after %d actions performed for %d usec; quota is %d usec; actions left in "
              "list: %d normal and %d buffered",
        performed, int(get_time_usec_since(start)), quotaUsec, left, bufferedCount);
    return performed;
  }

  int count()
  {
    ScopedCritSec guard(lock);
    int n = 0;
    for (const DelayedRecord &r : normal)
      n += r.empty() ? 0 : 1;
    return n + int(buffered.size());
  }

  int quotaUsec = DEFAULT_QUOTA_USEC;

private:
  void leaveWalk()
  {
    if (--depth == 0)
      compact();
  }
  void appendBuffered()
  {
    normal.insert(normal.end(), buffered.begin(), buffered.end());
    buffered.clear();
  }
  void compact()
  {
    size_t out = 0;
    for (size_t i = 0; i < normal.size(); i++)
      if (!normal[i].empty())
        normal[out++] = normal[i];
    normal.resize(out);
  }
  static void drop(std::vector<DelayedRecord> &list, const char *listName)
  {
    for (const DelayedRecord &r : list)
      if (!r.empty())
      {
        logwarn("delayed %s <%s> in %s list dropped, never performed", r.kind(), ShownName(r.name).text, listName);
        delete r.action;
      }
  }

  CritSecStorage lock;
  std::vector<DelayedRecord> normal, buffered;
  std::atomic<bool> teardown{false};
  int depth = 0;
};

DelayedActionQueue delayed_queue;

struct RegularAction
{
  delayed_callback fn;
  void *arg;
  bool performOnWorkCycle;
};
KvlCritSec regular_lock("regular");
std::vector<RegularAction> regular_actions;
} // namespace

void add_delayed_action(DelayedAction *action, const char *name)
{
  if (action)
    delayed_queue.post(DelayedRecord{action, nullptr, nullptr, name ? name : "DelayedAction"});
}

void add_delayed_callback(delayed_callback cb, void *arg, const char *name)
{
  delayed_queue.post(DelayedRecord{nullptr, cb, arg, name ? name : "DelayedAction"});
}

int perform_delayed_actions() { return delayed_queue.perform(); }
int get_delayed_actions_count() { return delayed_queue.count(); }
void set_delayed_actions_quota_usec(int usec) { delayed_queue.quotaUsec = usec; }

void register_regular_action_to_idle_cycle(delayed_callback fn, void *arg, bool perform_on_work_cycle)
{
  bool sameCycle = true;
  {
    ScopedCritSec guard(regular_lock);
    const auto found = std::find_if(regular_actions.begin(), regular_actions.end(),
      [&](const RegularAction &r) { return r.fn == fn && r.arg == arg; });
    if (found == regular_actions.end())
    {
      regular_actions.push_back(RegularAction{fn, arg, perform_on_work_cycle});
      return;
    }
    sameCycle = found->performOnWorkCycle == perform_on_work_cycle;
  }
  // Checked outside the lock: a failed check may end the process, whose exit
  // destroys the lock.
  KVL_ASSERTF(sameCycle, "regular_actions[i].performOnWorkCycle == perform_on_work_cycle");
}

void unregister_regular_action_to_idle_cycle(delayed_callback fn, void *arg)
{
  ScopedCritSec guard(regular_lock);
  for (size_t i = 0; i < regular_actions.size(); i++)
    if (regular_actions[i].fn == fn && regular_actions[i].arg == arg)
    {
      regular_actions.erase(regular_actions.begin() + ptrdiff_t(i));
      return;
    }
}

int get_regular_actions_count()
{
  ScopedCritSec guard(regular_lock);
  return int(regular_actions.size());
}
