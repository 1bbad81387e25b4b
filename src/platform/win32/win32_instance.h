// Inside the Windows backend: the elevated restart hands the single-instance
// mark to the process it starts.
#pragma once

namespace platform::win32_instance {

// Lets go of the mark this process holds (nothing if it holds none), so the
// new process can take it.
void hand_over();
// Takes the mark back after a restart that did not start a process.
void take_back();

}  // namespace platform::win32_instance
