// The job entry points of an unstarted job system.
#include <osApiWrappers/kvl_cpuJobs.h>
#include <util/kvl_fatal.h>

namespace
{
constexpr uint64_t DEFAULT_RESERVED_CORE_MASK = 4;
}

namespace cpujobs
{
bool is_inited() { return false; }
int get_logical_core_count() { return 0; }
int get_physical_core_count() { return 0; }
uint64_t get_reserved_core_mask() { return DEFAULT_RESERVED_CORE_MASK; }

int create_virtual_job_manager(int, uint64_t, const char *, int, int) { return -1; }

bool add_job(int mgr_id, IJob *job, bool, bool need_release)
{
  KVL_ASSERT_RETURN(job != nullptr, false);
  if (mgr_id != COREID_IMMEDIATE)
    return false;
  job->needRelease = need_release;
  if (!job->profileLabel)
    job->profileLabel = job->getJobName();
  job->doJob();
  job->releaseJob();
  return true;
}
} // namespace cpujobs
