// One launcher window for a test: the page files from a table, a message
// queue the test pumps in place of the main loop, and a script VM bound to
// the event bus as "ui" with "eventbus", "app.window" and "launcher.sciter".
// Scripts log what they see into the root array `log`.
#pragma once

#include <app_eh.h>
#include <app_window.h>
#include <page_behaviors.h>
#include <page_ops.h>
#include <sciter_cache.h>
#include <window_loop.h>
#include <window_messages.h>
#include <window_modules.h>

#include <velorn/sqEventBus.h>
#include <sqmodules.h>
#include <sqmodulesfileaccess.h>
#include <ui_driver.h>
#include <velornTestVm.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string.h>

struct TablePageFiles : PageFiles
{
  std::map<std::string, std::string> files;
  bool read(const char *name, std::string &out) override
  {
    auto it = files.find(name);
    if (it == files.end())
      return false;
    out = it->second;
    return true;
  }
};

// Posted messages wait until the test pumps them.
struct QueueLoop : WindowLoop
{
  struct Msg
  {
    uint32_t msg;
    uintptr_t w;
    intptr_t l;
  };
  std::mutex lock;
  std::deque<Msg> queue;
  std::map<uint32_t, uint32_t> timers;
  int quitCode = -1;

  bool post(uint32_t msg, uintptr_t w, intptr_t l) override
  {
    std::lock_guard<std::mutex> g(lock);
    queue.push_back({msg, w, l});
    return true;
  }
  intptr_t send(uint32_t msg, uintptr_t w, intptr_t l) override { return app_wnd_proc(msg, w, l); }
  void startTimer(uint32_t id, uint32_t ms) override { timers[id] = ms; }
  void stopTimer(uint32_t id) override { timers.erase(id); }
  void quit(int code) override { quitCode = code; }
  // Handles the queued messages and those they queue, but not more than a
  // busy sender on another thread could keep adding for ever.
  void pump()
  {
    for (int handled = 0; handled < 100000; handled++)
    {
      Msg m;
      {
        std::lock_guard<std::mutex> g(lock);
        if (queue.empty())
          return;
        m = queue.front();
        queue.pop_front();
      }
      app_wnd_proc(m.msg, m.w, m.l);
    }
  }
};

class WindowTest : public ::testing::Test
{
protected:
  TablePageFiles files;
  QueueLoop loop;
  std::unique_ptr<AppWindow> window;
  std::unique_ptr<VelornTestVm> vm;
  HSQUIRRELVM v = nullptr;
  std::unique_ptr<SqModules> modules;

  void SetUp() override
  {
    sciter_cache().clear();
    window_record() = WindowRecord();
    WindowRunState &rs = window_run_state();
    rs.exitCode = 0;
    rs.reloadAllowed = rs.background = false;
    rs.headless = true; // a display in the environment must not open windows
    rs.inactiveSince = 0;
    window_hooks() = WindowHooks();
    app_event_handler().stopDragging();
    set_window_loop(&loop);
    window = std::make_unique<AppWindow>(&files);
    vm = std::make_unique<VelornTestVm>();
    v = vm->v;
    modules = std::make_unique<SqModules>(v, &SqModulesKorvelFileAccess::defaultAccess);
    ASSERT_TRUE(sqeventbus::bind(modules.get(), "ui", false, false));
    bind_app_window(modules.get());
    bind_launcher_sciter(modules.get());
    window_hooks().processScriptEvents = [this] { sqeventbus::process_events(v); };
    HSQOBJECT bindings = vm->makeBindings();
    modules->bindRequireApi(bindings);
    // The modules are known to every script of the test by name.
    for (auto [name, module] : {std::pair{"eb", "eventbus"}, {"aw", "app.window"}, {"sc", "launcher.sciter"}})
    {
      sq_pushobject(v, bindings);
      sq_pushstring(v, name, -1);
      std::string text = std::string("return require(\"") + module + "\")";
      ASSERT_GE(sq_compilebuffer(v, text.c_str(), SQInteger(text.size()), "bind", SQTrue, &bindings), 0);
      sq_pushroottable(v);
      ASSERT_GE(sq_call(v, 1, SQTrue, SQTrue), 0);
      sq_remove(v, -2);
      sq_newslot(v, -3, SQFalse);
      sq_poptop(v);
    }
    ASSERT_EQ(run("::log <- []"), "");
  }
  void TearDown() override
  {
    sqeventbus::unbind(v);
    modules.reset();
    vm.reset();
    window.reset();
    set_window_loop(nullptr);
    page::set_current(nullptr);
    sciter_cache().clear();
  }

  // Runs the text with the root table as `this`; the error, if any, is the result.
  std::string run(const std::string &text) { return vm->run(text); }
  // The expression's value as text, or its error.
  std::string eval(const std::string &expr) { return vm->eval("return " + expr); }
  // The scripts' log since the last take, after delivering the bus's events.
  std::string takeLog()
  {
    sqeventbus::process_events(v);
    std::string s = eval("\" \".join(::log)");
    run("::log.clear()");
    return s;
  }
  // A window with the page `html` (and its other files) attached.
  void openPage(const std::string &html, std::map<std::string, std::string> more = {}, bool hidden = false)
  {
    files.files = std::move(more);
    files.files["main.html"] = html;
    window->initSciter();
    ASSERT_TRUE(window->create(hidden, nullptr, "Launcher", 100, 100, "main.html"));
  }
  ui::Engine &page() { return *window->engine(); }
  ui::Driver driver() { return ui::Driver(page()); }
  ui::Element *el(const char *css) { return ui::Driver(page()).find(css); }
};
