// Work handed to the main thread.
//
// Any thread posts a DelayedAction (or a plain callback); the main loop's
// idle step calls perform_delayed_actions, which runs them on the main thread
// in posting order within a time quota per call. The queue owns a posted
// action and deletes it after it ran or when it is dropped.
#pragma once

class DelayedAction
{
public:
  // False keeps the action queued in its place; it is asked again next call.
  virtual bool precondition() { return true; }
  virtual ~DelayedAction() = default;
  virtual void performAction() = 0;
};

using delayed_callback = void (*)(void *arg);

// From any thread. Takes ownership; a null action is ignored. `name` must
// outlive the record (null: "DelayedAction"). After the queue's teardown
// the action is logged as dropped and deleted at once.
void add_delayed_action(DelayedAction *action, const char *name = nullptr);
void add_delayed_callback(delayed_callback cb, void *arg, const char *name = nullptr);
// On the main thread: runs queued records until the list ends or the quota
// is exceeded (the record that crosses it still finishes); actions may post
// more actions and may call this again. Returns how many records ran. An
// exception thrown by a record reaches the caller after the record was
// deleted; the rest stay queued for the next call.
int perform_delayed_actions();
// Records still queued (not yet performed).
int get_delayed_actions_count();
// The quota of one call in microseconds (40000 by default).
void set_delayed_actions_quota_usec(int usec);

// The idle-cycle registry. The same function with the same argument is kept
// once; registering it again with another `perform_on_work_cycle` is a failed
// check that changes nothing.
void register_regular_action_to_idle_cycle(delayed_callback fn, void *arg, bool perform_on_work_cycle = false);
void unregister_regular_action_to_idle_cycle(delayed_callback fn, void *arg);
int get_regular_actions_count();
