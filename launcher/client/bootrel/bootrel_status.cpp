/*
 * Ties each failing job status to its report name and to whether the user is told, and finds a row
 * by scanning the table, so the order of rows does not matter.
 */
#include "bootrel_status.h"

namespace bootrel
{
namespace
{
// A status without a row here comes back as null, which callers cannot tell from a status that is
// no failure.
const FailureStatus FAILURE_STATUSES[] = {
  {STATUS_VERSION_CHECK_FAILED, "error_check_version", true},
  {STATUS_NO_UPDATE_URL, "error_get_update_url", true},
  {STATUS_ARCHIVE_CORRUPTED, "error_corrupted_archive", true},
  {STATUS_FOLDERS_NOT_CREATED, "error_create_folders", true},
  {STATUS_ARCHIVE_NOT_SAVED, "error_save_zip", true},
  {STATUS_UNPACK_NOT_CLEANED, "error_clean_unpack", true},
  {STATUS_NOT_UNPACKED, "error_unpack", true},
  {STATUS_LAUNCHER_NOT_ASKED, "failed_to_notify_restart", false},
  {STATUS_FILES_NOT_REPLACED, "error_replace_files", true},
  {STATUS_PERMISSIONS_NOT_FIXED, "error_fixing_permissions", true},
};
} // namespace

const FailureStatus *find_failure_status(int32_t status)
{
  for (const FailureStatus &f : FAILURE_STATUSES)
    if (f.status == status)
      return &f;
  return nullptr;
}
} // namespace bootrel
