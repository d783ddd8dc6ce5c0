// The engine's threads: how many cores it may use, and a loop over them.
#pragma once

#include <functional>

namespace vhf {

// The number of threads a count of 0 stands for: the usable cores.
int usable_cores();

// Runs fn(i) for i in [0, count) on up to `threads` threads (the caller's
// and the process's pool's, which keeps its threads from call to call); the
// first exception thrown is rethrown after all have stopped. Calls may nest.
void parallel_for(int count, int threads, const std::function<void(int)> &fn);

}  // namespace vhf
