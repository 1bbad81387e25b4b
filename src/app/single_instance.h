// One instance at a time. A second start (by mistake, or a second ./dev run)
// would send every key event twice and overwrite the first one's saves, so
// it only says so, brings the first one's window forward and ends.
#pragma once

namespace SingleInstance {

// Claims the single-instance mark (platform::claim_single_instance). True
// when this start may go on: it holds the mark, or the mark could not be
// asked (one line on stderr says so: a broken lock must never block the
// tool). False when another instance holds it: one line on stderr, a notice
// (a message box on Windows, returning once dismissed), that instance's
// window asked to the front; the caller then ends with exit code 0, having
// pressed, written and started nothing. First thing in the process.
bool may_start();

}  // namespace SingleInstance
