/*
 * Looks after the per-user background update agent: it records the game folders the agent serves,
 * installs or replaces the agent program, and starts or removes it. A game folder has one .blk
 * file in the targets folder. Saving a target writes that file, tells a running agent to reload,
 * then installs and starts the agent; removing one deletes the file and tells the agent to reload,
 * or to quit when no targets are left. Targets, settings and programs live under the user's local
 * application data folder, so a failed lookup of it ends the operation.
 */
#include <ovload/ovd_agent.h>

#include "ovd_fileUtils.h"

#include <ovload/ovd_obsolete.h>
#include <ovload/ovd_process.h>

#include <ov_file.h>
#include <ov_hangable.h>
#include <ov_log.h>
#include <single_instance.h>

#include <osApiWrappers/kvl_spawn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <errno.h>
#include <string.h>
#include <tuple>

namespace
{
// The names the build gives the programs (the crash reporter looks for
// "dumpcourier" beside the agent).
const char *const AGENT = "jnagent";
const char *const CRASH_SENDER = "dumpcourier";
const char *const CHANNEL = "jnagent";
const uint8_t MESSAGE_QUIT = 1;
const uint8_t MESSAGE_RELOAD = 2;
// Limit on asking one program for its version; an install may ask two, the offered and the
// installed one.
const uint32_t VERSION_LIMIT_MS = 5000;

// Gives the root that the agent's paths are built on; on false, folder is empty.
bool local_data(OvPath &folder)
{
  folder = ov_special_folder(OV_CSIDL_LOCAL_APPDATA);
  if (!folder.empty())
    return true;
  ov_log("Couldn't get local AppData folder, error %d", errno);
  return false;
}

OvPath settings_path(const OvPath &data) { return ov_path_join(data, "Brannoc/TessAgent/jnagent.blk"); }

void post(uint8_t message)
{
  // No agent running is no failure: it reads the targets when it starts.
  single_instance_notify(CHANNEL, message, 2000);
}

// Adds one key:t="value" line with the value escaped. A refused value adds nothing, and the caller
// then gives up the whole target.
bool append_line(std::string &text, const char *key, const std::string &value)
{
  std::string escaped;
  if (!ovd_blk_escape(value, escaped))
  {
    ov_log("Value of %s has a control character, target not saved", key);
    return false;
  }
  text.append(key).append(":t=\"").append(escaped).append("\"\n");
  return true;
}

} // namespace

// Reads back what append_line wrote for the folder key. The value ends at the first quote followed
// by a line break, which cannot occur inside it because ovd_blk_escape refuses line breaks. Text
// without such a line gives an empty string.
std::string ovd_agent_target_folder(const std::string &text)
{
  const std::string start = "folder:t=\"";
  const size_t from = text.find(start);
  if (from == std::string::npos)
    return {};
  const size_t begin = from + start.size();
  const size_t end = text.find("\"\n", begin);
  if (end == std::string::npos)
    return {};
  std::string folder;
  for (size_t i = begin; i < end; ++i)
  {
    // A tilde marks the next character as literal: ~~ gives ~ and ~" gives a plain quote.
    if (text[i] == '~' && i + 1 < end)
      ++i;
    folder += text[i];
  }
  return folder;
}

namespace
{
bool versions(const OvPath &path, OvAppVersion &version)
{
  if (ov_file_version_timed(path.c_str(), version, VERSION_LIMIT_MS))
    return true;
  ov_log("Couldn't get version of %s", path.c_str());
  return false;
}

bool copy_program(const OvPath &source, const OvPath &target)
{
  if (!ov_copy_file(source, target, true))
  {
    ov_log("Couldn't copy %s to %s", source.c_str(), target.c_str());
    return false;
  }
  // Sets the execute bits, whatever mode the copy was made with.
  chmod(target.c_str(), 0755);
  return true;
}
} // namespace

// Refuses control characters, since a line break would end the value's line early. Quote and tilde
// get a tilde in front: a"b becomes a~"b, which ovd_agent_target_folder turns back. On false,
// escaped holds just the part before the refused character.
bool ovd_blk_escape(const std::string &text, std::string &escaped)
{
  escaped.clear();
  for (const char c : text)
  {
    // Without the cast, bytes of UTF-8 text above 0x7f would be negative where char is signed, and
    // would count as control characters.
    if ((unsigned char)c < 0x20 || c == 0x7f)
      return false;
    if (c == '~' || c == '"')
      escaped += '~';
    escaped += c;
  }
  return true;
}

bool ovd_agent_folder(OvPath &folder)
{
  OvPath data;
  if (!local_data(data))
    return false;
  folder = ov_path_join(data, "Brannoc/Program Files (x86)/TessAgent");
  return true;
}

bool ovd_agent_targets_folder(OvPath &folder)
{
  OvPath data;
  if (!local_data(data))
    return false;
  folder = ov_path_join(data, "Brannoc/TessAgent/targets");
  return true;
}

// A null or empty folder_text means the folder of this program. True says that the target file was
// written; a failed install or start of the agent does not change that, as the target is saved by
// then.
bool ovd_save_agent_target(const char *project, const char *folder_text, const char *tag, const char *params,
  const char *language, const char *launcher)
{
  if (!project || !*project)
    return false;
  const OvPath folder = folder_text && *folder_text ? OvPath(folder_text) : ov_exe_folder();
  if (!ov_folder_exists(folder))
  {
    ov_log("Folder %s doesn't exist", folder.c_str());
    return false;
  }
  OvPath targets;
  if (!ovd_agent_targets_folder(targets))
  {
    ov_log("Couldn't get local AppData folder");
    return false;
  }
  if (!ov_folder_exists(targets) && !ov_create_folders(targets))
  {
    ov_log("Couldn't create folder %s", targets.c_str());
    return false;
  }
  const std::string &path_text = folder.text();
  // The name is the SHA-1 of the path alone, so saving the same folder again replaces its file
  // instead of adding a second one.
  const OvPath file = ov_path_join(targets, ovd_sha1_hex((const uint8_t *)path_text.data(), path_text.size()) + ".blk");
  const OvPath program = ov_exe_path();
  std::string text;
  // Optional keys are left out when null or empty. One refused value ends the chain before a file
  // is written.
  if (!append_line(text, "folder", path_text) || !append_line(text, "project", project) ||
      !append_line(text, "execute", program.text()) || !append_line(text, "bg_parameter", "-background") ||
      (tag && *tag && !append_line(text, "tag", tag)) || (params && *params && !append_line(text, "params", params)) ||
      (launcher && *launcher && !append_line(text, "launcher", launcher)))
    return false;
  if (!ov_write_file(file, text))
  {
    ov_log("Couldn't write %s", file.c_str());
    return false;
  }
  ov_log("Saved Brannoc.Net Updater target config %s", file.c_str());
  ov_log("Target folder %s", folder.c_str());
  ov_log("Project %s %s. Run %s %s for update", project, tag ? tag : "", program.c_str(), params ? params : "");
  if (launcher && *launcher)
    ov_log("Launcher %s", launcher);
  post(MESSAGE_RELOAD);
  OvPath installed;
  if (ovd_install_agent(ov_exe_folder(), installed, language))
    ovd_run_agent(installed);
  return true;
}

// Goes through the target files and compares the folder stored in them, not the hashed file name.
// True even when no file matched or a deletion failed; false means that the targets folder could
// not be determined.
bool ovd_remove_agent_target(const char *folder_text, bool uninstall_when_empty)
{
  OvPath targets;
  if (!ovd_agent_targets_folder(targets))
  {
    ov_log("Couldn't get local AppData folder");
    return false;
  }
  const OvPath folder = folder_text && *folder_text ? OvPath(folder_text) : ov_exe_folder();
  for (const OvPath &file : ov_find_files(targets, "*.blk", false))
  {
    OvBytes bytes;
    if (!ov_read_file(file, bytes))
      continue;
    // Exactly this folder: another game's folder that differs in case is
    // another game on this file system.
    if (ovd_agent_target_folder(std::string(bytes.begin(), bytes.end())) != folder.text())
      continue;
    if (ov_delete_file(file))
      ov_log("Removed Brannoc.Net Updater target config %s", file.c_str());
    else
      ov_log("Couldn't remove Brannoc.Net Updater target config %s", file.c_str());
  }
  ovd_notify_agent_targets(uninstall_when_empty);
  return true;
}

// Decides by what is left on disk: a remaining target file means reload, none means quit and, if
// asked, uninstall.
bool ovd_notify_agent_targets(bool uninstall_when_empty)
{
  OvPath targets;
  if (!ovd_agent_targets_folder(targets))
    return false;
  if (!ov_find_files(targets, "*.blk", false).empty())
  {
    post(MESSAGE_RELOAD);
    return true;
  }
  post(MESSAGE_QUIT);
  if (uninstall_when_empty)
    ovd_uninstall_agent();
  return true;
}

// Keeps an installed agent of the same or a newer version and replaces an older one, or one where
// either version cannot be read. The language is passed on just when the agent is copied, not when
// the installed one is kept.
bool ovd_install_agent(const OvPath &source_folder, OvPath &installed, const char *language)
{
  const OvPath source = ov_path_join(source_folder, AGENT);
  if (!ov_file_exists(source))
  {
    ov_log("File %s doesn't exist, nothing to install", source.c_str());
    return false;
  }
  OvPath folder;
  if (!ovd_agent_folder(folder))
    return false;
  if (ov_folder_exists(folder))
  {
    const OvPath logs = ov_path_join(folder, ".jnagent_log");
    if (ov_folder_exists(logs))
      ov_delete_tree(logs, false);
  }
  else if (!ov_create_folders(folder))
  {
    ov_log("Couldn't create folder %s", folder.c_str());
    return false;
  }
  installed = ov_path_join(folder, AGENT);
  if (ov_file_exists(installed))
  {
    OvAppVersion have = {}, offered = {};
    if (versions(source, offered) && versions(installed, have))
    {
      // Tuples compare major first, then minor, then build: 1.4.0 is newer than 1.3.9.
      const bool same_or_newer = std::make_tuple(have.major, have.minor, have.build) >=
                                 std::make_tuple(offered.major, offered.minor, offered.build);
      ov_log(same_or_newer ? "%s %u.%u.%u seems same or newer than %s %u.%u.%u"
                           : "%s %u.%u.%u seems older than %s %u.%u.%u",
        installed.c_str(), have.major, have.minor, have.build, source.c_str(), offered.major, offered.minor,
        offered.build);
      // The crash sender is still looked at, as it may be absent or differ in size although the
      // agent is current.
      if (same_or_newer)
        return ovd_install_crash_sender(source_folder, installed);
    }
    // A failed move ends the install before the new program is copied.
    if (!ovd_move_to_obsolete(installed, folder))
      return false;
  }
  if (!copy_program(source, installed))
    return false;
  if (language)
    ovd_set_agent_language(language);
  return ovd_install_crash_sender(source_folder, installed);
}

// The crash sender is optional, so a missing source counts as success. An installed one of the
// same size is kept without comparing contents.
bool ovd_install_crash_sender(const OvPath &source_folder, const OvPath &installed_agent)
{
  const OvPath source = ov_path_join(source_folder, CRASH_SENDER);
  if (!ov_file_exists(source))
  {
    ov_log("File %s doesn't exist", source.c_str());
    return true;
  }
  const OvPath folder = ov_path_parent(installed_agent.text());
  const OvPath target = ov_path_join(folder, CRASH_SENDER);
  if (ov_file_exists(target))
  {
    if (ov_file_size(target) == ov_file_size(source))
      return true;
    ov_log("%s size %lld differs from %s size %lld", target.c_str(), (long long)ov_file_size(target), source.c_str(),
      (long long)ov_file_size(source));
    if (!ovd_move_to_obsolete(target, folder))
      return false;
  }
  return copy_program(source, target);
}

// Writes a default, so an existing settings file stays as it is. The value has to equal one of the
// listed names, which is why it needs no escaping.
void ovd_set_agent_language(const char *language)
{
  static const char *const names[] = {"English", "Russian", "French", "Italian", "German", "Spanish", "Portuguese",
    "Polish", "Czech", "Hungarian", "Serbian", "Romanian", "Belarusian", "Ukrainian", "Turkish", "Chinese",
    "TChinese", "HChinese", "Korean", "Japanese"};
  bool known = false;
  for (const char *name : names)
    known = known || strcmp(name, language) == 0;
  if (!known)
  {
    ov_log("Language %s can't be set as default for jnagent", language);
    return;
  }
  OvPath data;
  if (!local_data(data))
    return;
  const OvPath file = settings_path(data);
  if (ov_file_exists(file))
    return;
  ov_create_folders(ov_path_parent(file.text()));
  if (!ov_write_file(file, std::string("language:t=\"") + language + "\""))
    ov_log("Couldn't write file %s", file.c_str());
}

// The program path reaches the shell as $0 rather than as part of the command text, so spaces or
// quotes in it are not parsed.
bool ovd_run_agent(const OvPath &program)
{
  ov_log("Running Brannoc.Net Updater from %s", program.c_str());
  // The shell starts the agent in the background and ends at once, so the
  // agent belongs to no launcher process and leaves no zombie behind; as a
  // command in the background it ignores SIGINT and SIGQUIT, so that a
  // Ctrl-C that ends a launcher on its terminal leaves the agent running.
  const char *argv[] = {"/bin/sh", "-c", "\"$0\" </dev/null >/dev/null 2>&1 &", program.c_str(), nullptr};
  const OvPath folder = ov_path_parent(program.text());
  SpawnSetup setup;
  setup.folder = folder.c_str();
  pid_t shell = -1;
  const int error = os_spawn(shell, const_cast<char **>(argv), setup);
  int status = 0;
  // The wait reaps the shell, which ends at once. A zero status says that the shell put the agent
  // in the background, not that the agent itself started well.
  if (error != 0 || waitpid(shell, &status, 0) != shell || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
  {
    ov_log("Couldn't run %s, error %d", program.c_str(), error);
    return false;
  }
  return true;
}

// Stops both programs before moving their files, then clears the obsolete files and deletes the
// logs and the folder. Failed steps are not reported: false means that the agent folder could not
// be determined.
bool ovd_uninstall_agent()
{
  OvPath folder;
  if (!ovd_agent_folder(folder))
    return false;
  for (const char *name : {AGENT, CRASH_SENDER})
    if (const uint32_t pid = ovd_find_process_by_path(ov_path_join(folder, name)))
      ovd_stop_process(pid);
  for (const char *name : {AGENT, CRASH_SENDER})
    if (ov_file_exists(ov_path_join(folder, name)))
      ovd_move_to_obsolete(ov_path_join(folder, name), folder);
  ovd_clear_obsolete(folder, nullptr);
  ov_delete_tree(ov_path_join(folder, ".jnupdater_log"), false);
  ov_delete_tree(ov_path_join(folder, ".jnagent_log"), false);
  ov_delete_tree(folder, false);
  return true;
}

// With folder_is_enough the folder alone counts, even without the program in it.
bool ovd_agent_installed(bool folder_is_enough)
{
  OvPath folder;
  if (!ovd_agent_folder(folder))
    return false;
  return ov_file_exists(ov_path_join(folder, AGENT)) || (folder_is_enough && ov_folder_exists(folder));
}
