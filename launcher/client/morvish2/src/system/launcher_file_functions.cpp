#include "launcher_file_functions.h"

#include "file_manager.h"
#include "localized_text.h"
#include "run_state.h"
#include "run_state_natives.h"

#include <korvelModuleArgs.h>
#include <util/kvl_localization.h>
#include <util/kvl_log.h>

#include <iterator>
#include <string.h>

namespace
{
// The mounted file of that name when it holds at least one byte.
MemGeneralLoadCB *nonEmptyFile(HSQUIRRELVM v, const char *name)
{
  FileManager *fm = native_run_state(v).fileManager;
  MemGeneralLoadCB *file = fm ? fm->readFile(name) : nullptr;
  return file && file->getTargetDataSize() > 0 ? file : nullptr;
}

// The bytes up to the first zero byte, as the scripts see a text.
SQInteger pushText(HSQUIRRELVM v, const void *data, size_t size)
{
  const char *text = static_cast<const char *>(data);
  sq_pushstring(v, text, SQInteger(strnlen(text, size)));
  return 1;
}

SQInteger getResource(HSQUIRRELVM v)
{
  const char *name;
  if (!bindvelorn::get_string_arg(v, 2, &name))
    return SQ_ERROR;
  const MemGeneralLoadCB *file = nonEmptyFile(v, name);
  if (!file)
    return pushText(v, "", 0);
  const auto rom = file->getTargetRomData();
  return pushText(v, rom.data, size_t(rom.size));
}

SQInteger getResourceLocalized(HSQUIRRELVM v)
{
  const char *name;
  if (!bindvelorn::get_string_arg(v, 2, &name))
    return SQ_ERROR;
  MemGeneralLoadCB *file = nonEmptyFile(v, name);
  if (!file)
    return pushText(v, "", 0);
  const std::unique_ptr<InPlaceMemLoadCB> text = load_localized_text_stream(*file);
  return pushText(v, text->getData(), size_t(text->getSize()));
}

SQInteger doesResourceExist(HSQUIRRELVM v)
{
  const char *name;
  if (!bindvelorn::get_string_arg(v, 2, &name))
    return SQ_ERROR;
  sq_pushbool(v, nonEmptyFile(v, name) != nullptr);
  return 1;
}

// Adds a CSV table of the UI archive to the loaded localization table.
SQInteger addLocalizationWithLang(HSQUIRRELVM v)
{
  const char *file, *lang;
  if (!bindvelorn::get_string_arg(v, 2, &file) || !bindvelorn::get_string_arg(v, 3, &lang))
    return SQ_ERROR;
  if (!*file)
  {
    sq_pushbool(v, false);
    return 1;
  }
  logdbg("going to add localizations from csv file: %s, for lang: %s", file, lang);
  FileManager *fm = native_run_state(v).fileManager;
  const MemGeneralLoadCB *csv = fm ? fm->readFile(file) : nullptr;
  if (!csv)
  {
    logdbg("no csv file found: %s", file);
    sq_pushbool(v, false);
    return 1;
  }
  logdbg("localization loaded from csv file: %s, lang: %s", file, lang);
  // The table's parser stops at the stream's end, so the mounted bytes are
  // read in place without a terminating zero.
  const auto rom = csv->getTargetRomData();
  InPlaceMemLoadCB text(rom.data, int(rom.size));
  sq_pushbool(v, loc_load_table_from_stream(text, lang, nullptr));
  return 1;
}

// Mounts a folder from disk: only with the folder-mount permission of the
// run (developer mode or -devmount), and outside developer mode only after
// the file manager asked the user.
SQInteger mountDir(HSQUIRRELVM v)
{
  const char *mountPoint, *folder;
  if (!bindvelorn::get_string_arg(v, 2, &mountPoint) || !bindvelorn::get_string_arg(v, 3, &folder))
    return SQ_ERROR;
  bool mounted = false;
  const LauncherRunState &s = native_run_state(v);
  FileManager *fm = s.fileManager;
  if (!s.folderMountingAllowed)
    logdbg("Mounting folder %s prohibited", folder);
  else
  {
    logdbg("Mounting folder %s to %s", folder, mountPoint);
    if (!*mountPoint)
      logdbg("mountDir lost");
    else if (*folder && fm)
      mounted = fm->mountFolder(mountPoint, OvPath(folder));
  }
  sq_pushbool(v, mounted);
  return 1;
}

const bindvelorn::PlainNative LAUNCHER_FILE_FUNCTIONS[] = {
  {"getResource", getResource, 2},
  {"doesResourceExist", doesResourceExist, 2},
  {"getResourceLocalized", getResourceLocalized, 2},
  {"mountDir", mountDir, 3},
  {"addLocalizationWithLang", addLocalizationWithLang, 3},
};
} // namespace

void add_file_manager_functions(HSQUIRRELVM v, LauncherRunState &state)
{
  add_run_state_natives(v, LAUNCHER_FILE_FUNCTIONS, int(std::size(LAUNCHER_FILE_FUNCTIONS)), state);
}
