// The engine part of program start-up and the main-thread set-up.
#include <startup/kvl_startup.h>
#include <startup/kvl_cmdline.h>
#include <startup/kvl_cpuState.h>
#include <osApiWrappers/kvl_futex.h>
#include <osApiWrappers/kvl_threadId.h>
#include <osApiWrappers/kvl_threads.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>
#include <util/kvl_messageBox.h>
#include <util/kvl_timeBase.h>

#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_callStack.h>
#include <osApiWrappers/kvl_charLocale.h>
#include <osApiWrappers/kvl_dbgStr.h>
#include <unistd.h>
#include <vector>

namespace
{
// Both handles are null until set and are handed back unchanged.
void *main_instance_handle = nullptr;
void *main_window_handle = nullptr;
} // namespace

// Has to run on the thread that is to count as the main one, as it records and names the calling
// thread.
void init_main_thread()
{
  init_quit_critsec();
  get_cpu_features_string();
  init_main_thread_id();
  init_win_wait_on_address();
  set_current_thread_name("Main Thread");
}

void engine_program_entry(int argc, char **argv)
{
  use_utf8_character_locale();
  // The arguments are stored before the first switch is looked up; the choices below and the base
  // paths are read from them.
  set_cmdline_args(argc, argv);
  fatal_message_box_hook = show_fatal_message_box;
  set_message_box_quiet(has_cmdline_switch("quiet"));
  if (has_cmdline_switch("no_level_file"))
    debug_enable_level_files(false);
  if (!has_cmdline_switch("nodbgsyms"))
    init_call_stack_symbols();
  if (!has_cmdline_switch("noeh") && !has_cmdline_switch("debug"))
    install_hw_exception_handlers();
  mask_fpu_exceptions();
  init_main_thread();
  init_engine_base_paths();
  init_random_seed();
}

bool init_engine_base_paths()
{
  std::vector<const char *> addpaths;
  // The cursor starts after the program name and each lookup moves it past its match. With
  // "-addpath:a -addpath:b" the first two lookups give a and b, and the third gives null, which
  // ends the loop.
  for (int cursor = 1;;)
  {
    const char *v = get_cmdline_option_value("addpath", cursor, nullptr);
    if (!v)
      break;
    addpaths.push_back(v);
  }
  // Without the switch the root folder is passed as null, and without added paths the count is 0.
  return init_base_paths(addpaths.data(), int(addpaths.size()), get_cmdline_option_value("rootdir", nullptr));
}

void engine_start_log(const char *path)
{
  start_classic_debug_system(path, true, false, 0, false);
  if (has_cmdline_switch("copy_log_to_stdout"))
    debug_set_console_handle(STDOUT_FILENO);
}

void set_main_instance_handle(void *h) { main_instance_handle = h; }
void *get_main_instance_handle() { return main_instance_handle; }
void set_main_window_handle(void *h) { main_window_handle = h; }
void *get_main_window_handle() { return main_window_handle; }
