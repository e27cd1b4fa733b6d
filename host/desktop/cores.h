// How many cores this process may run on: its CPU affinity (as taskset or a container's limits
// set it), not the machine's count.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace host {

inline int UsableCores() {
#ifndef __EMSCRIPTEN__  // its C library declares no affinity calls it can answer
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace host
