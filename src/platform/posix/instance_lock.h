// Inside the Linux backends: what the single-instance lock learnt about the
// instance that holds it, for the X11 part that brings its window forward.
#pragma once

namespace platform::instance_lock {

// The process id the running instance wrote into the lock file, read by a
// claim that found the lock taken; 0 when unknown.
long holder_pid();

}  // namespace platform::instance_lock
