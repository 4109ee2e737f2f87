/*
 * Counts the processors the calling thread's affinity mask allows, giving the default number of
 * scanning threads.
 */
#include "summary/run_settings.h"

#include <sched.h>

namespace summary {

int32_t available_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A failed query or an empty mask both yield 1.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  const int count = CPU_COUNT(&allowed);
  return count > 0 ? count : 1;
}

}  // namespace summary
