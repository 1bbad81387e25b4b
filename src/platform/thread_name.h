// For the real backends' std::thread: the calling thread's name as the
// system shows it (process listings, debuggers, the benchmark's per-thread
// cost), cut to what the system keeps.
#pragma once

#include <string>

namespace platform {

void name_current_thread(const std::string& name);

}  // namespace platform
